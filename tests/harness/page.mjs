// The client page of the real program under WebDriver: XPath look-ups, clicks, typing, and a
// journey's usual start (the service with one account, signed in through the sign-in screen).
import assert from "node:assert/strict";
import { startDisplaySession, waitFor } from "./env.mjs";
import { startHost } from "./host.mjs";
import { startService } from "./service.mjs";
import { PRESS_INTERVAL_MS } from "./paths.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const button = (label) => `//button[normalize-space()='${label}']`;

/** Drives the page; a selector starting with "/" or "(" is an XPath, any other a CSS selector. */
export function ui(session) {
  const q = (script, ...args) => session.execute(script, args);
  const by = (sel) => (/^[/(]/.test(sel) ? ["xpath", sel] : ["css selector", sel]);
  const node = (sel) =>
    by(sel)[0] === "xpath"
      ? "document.evaluate(arguments[0], document, null, 9, null).singleNodeValue"
      : "document.querySelector(arguments[0])";
  const exists = (sel) => q(`return !!${node(sel)}`, sel);
  // Waits for the element first, as a player would: views fetched on first use arrive a moment
  // after the click that opened them.
  const find = async (sel) => {
    await waitFor(() => exists(sel), { timeout: 60000, what: sel });
    const [using, value] = by(sel);
    return (await session.cmd("POST", "/element", { using, value }))[W3C_ELEMENT];
  };
  return {
    q,
    exists,
    /** The text of the first node the selector finds, or null. */
    text: (sel) => q(`const n = ${node(sel)}; return n ? n.textContent : null`, sel),
    wait: (sel, what = sel) => waitFor(() => exists(sel), { timeout: 60000, what }),
    click: async (sel) => session.cmd("POST", `/element/${await find(sel)}/click`, {}),
    /** Types after what the field holds. */
    type: async (sel, text) => session.cmd("POST", `/element/${await find(sel)}/value`, { text }),
    async fill(sel, text) {
      const id = await find(sel);
      await session.cmd("POST", `/element/${id}/clear`, {});
      await session.cmd("POST", `/element/${id}/value`, { text });
    },
    /** Presses a combination as real key events in the page: modifiers down, key, all up. */
    async chord(...keys) {
      const down = keys.map((value) => ({ type: "keyDown", value }));
      const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
      await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
      await session.cmd("DELETE", "/actions");
    },
  };
}

/**
 * A display, the service with one account, and the program signed in to it through the sign-in
 * screen. Everything started is stopped after the test `t`, the program first. Options: `env` for
 * the program and another program `binary`.
 */
export async function signedIn(t, displayOptions, { env = {}, binary } = {}) {
  const started = [];
  t.after(async () => {
    for (const stop of started.reverse()) await stop();
  });
  const display = await startDisplaySession(displayOptions);
  started.push(() => display.stop());
  const service = await startService({ env: display.env });
  assert.ok(service, "build/hinto-service is built");
  started.push(() => service.stop());
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: "correct horse 1", displayName: "Ana" }),
  });
  assert.equal(signup.status, 200);
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url, ...env }, ...(binary ? { binary } : {}) });
  started.push(() => host.stop());
  const u = ui(host.session);
  await u.wait(button("Skip"), "the tour");
  await u.click(button("Skip"));
  await u.fill("//input[@name='email']", "ana@example.com");
  await u.fill("//input[@name='password']", "correct horse 1");
  await u.click(button("Sign in"));
  await u.wait("//*[@data-view='chat']", "the chat view");
  const token = await host.invoke("secret.get", { name: "hinto_token" });
  const me = () =>
    fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } }).then(async (r) => ({
      status: r.status,
      body: await r.json().catch(() => null),
    }));
  return { env: display.env, display, service, host, u, me };
}

/** Waits until the page's own clock has moved one press-filter interval past now. */
export async function pressIntervalPassed(u) {
  const now = () => u.q("return performance.now()");
  const start = await now();
  await waitFor(async () => (await now()) - start > PRESS_INTERVAL_MS, { interval: 50, what: "the press interval" });
}
