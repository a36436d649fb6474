// A scripted second player for social journeys: the real service's HTTP endpoints and /ws
// channel, without a host of its own.
import WebSocket from "ws";
import { waitFor } from "../harness/index.mjs";

export async function scriptedPlayer(serviceUrl, name) {
  const call = async (method, path, body, token) => {
    const res = await fetch(serviceUrl + path, {
      method,
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, data: text ? JSON.parse(text) : null };
  };
  const signup = await call("POST", "/auth/signup", {
    email: `${name.toLowerCase()}@example.com`,
    password: "correct horse battery",
    displayName: name,
  });
  if (signup.status !== 200) throw new Error(`signup ${name}: ${JSON.stringify(signup.data)}`);
  const { token, user } = signup.data;
  const inbox = [];
  const ws = new WebSocket(serviceUrl.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(token));
  ws.on("message", (data) => inbox.push(JSON.parse(String(data))));
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  return {
    user,
    token,
    api: (method, path, body) => call(method, path, body, token),
    send: (message) => ws.send(JSON.stringify(message)),
    /** Waits for (and takes) the first received message that matches. */
    next: async (match, what) => {
      const i = await waitFor(() => {
        const at = inbox.findIndex(match);
        return at >= 0 ? at + 1 : null;
      }, { timeout: 60000, what });
      return inbox.splice(i - 1, 1)[0];
    },
    /** How many received messages (not yet taken) match. */
    count: (match) => inbox.filter(match).length,
    close: () => ws.close(),
  };
}

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** The real window's page over WebDriver: queries, waits, clicks and typing by CSS or XPath. */
export function page(session) {
  const q = (script, ...args) => session.execute(script, args);
  const by = (sel) => (sel.startsWith("//") ? ["xpath", sel] : ["css selector", sel]);
  const find = async (sel) => {
    const [using, value] = by(sel);
    return (await session.cmd("POST", "/element", { using, value }))[W3C_ELEMENT];
  };
  const exists = (sel) =>
    sel.startsWith("//")
      ? q("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue", sel)
      : q("return !!document.querySelector(arguments[0])", sel);
  const until = async (fn, what) => {
    try {
      return await waitFor(fn, { timeout: 60000, what });
    } catch (e) {
      e.message += `; the window shows: ${JSON.stringify(await q("return document.body.innerText"))}`;
      throw e;
    }
  };
  return {
    q,
    until,
    wait: (sel, what = sel) => until(() => exists(sel), what),
    gone: (sel, what = sel) => until(async () => !(await exists(sel)), what),
    click: async (sel) => session.cmd("POST", `/element/${await find(sel)}/click`, {}),
    type: async (sel, text) => session.cmd("POST", `/element/${await find(sel)}/value`, { text }),
    text: (css) => q("const e = document.querySelector(arguments[0]); return e ? e.innerText : null", css),
  };
}

export const button = (label) => `//button[normalize-space()='${label}']`;

/** Through the tour and the sign-up form to the chat view. */
export async function signUpThroughWindow(u, name) {
  await u.wait("//h1[normalize-space()='Welcome to Hinto']", "the tour");
  await u.click(button("Next"));
  await u.click(button("Skip"));
  await u.wait(button("No account? Sign up"), "the sign-in screen");
  await u.click(button("No account? Sign up"));
  await u.type("input[name=displayName]", name);
  await u.type("input[name=email]", `${name.toLowerCase()}@example.com`);
  await u.type("input[name=password]", "correct horse battery");
  await u.click(button("Sign up"));
  await u.wait('[data-view="chat"]', "the chat view");
}
