// The settings on the real program and the real reference service: a new main shortcut takes over
// from the old one on the X server, a new display name reaches the account row and the service,
// and an account deletion refuses a wrong password before it signs the player out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startHost, startService, waitFor, x11 } from "../harness/index.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";
const SHIFT = "\uE008";

function ui(session) {
  const q = (script, ...args) => session.execute(script, args);
  const find = async (xpath) => (await session.cmd("POST", "/element", { using: "xpath", value: xpath }))[W3C_ELEMENT];
  const exists = (xpath) => q("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue", xpath);
  return {
    q,
    wait: (xpath, what = xpath) => waitFor(() => exists(xpath), { timeout: 60000, what }),
    click: async (xpath) => session.cmd("POST", `/element/${await find(xpath)}/click`, {}),
    async fill(xpath, text) {
      const id = await find(xpath);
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
const button = (label) => `//button[normalize-space()='${label}']`;
const tab = (label) => `//button[@role='tab'][normalize-space()='${label}']`;

/**
 * A display, the service with one account, and the program signed in to it through the sign-in
 * screen. Everything started is stopped after the test, the program first.
 */
async function signedIn(t) {
  const started = [];
  t.after(async () => {
    for (const stop of started.reverse()) await stop();
  });
  const display = await startDisplaySession();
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
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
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
  return { env: display.env, service, host, u, me };
}

const visible = async (env) => (await x11.windows(env)).length === 1;

test("a new main shortcut replaces the old one on the X server and toggles the real window", async (t) => {
  const { env, host, u } = await signedIn(t);
  const registered = (accelerator) => host.invoke("shortcut.is_registered", { accelerator });
  await waitFor(() => registered("CommandOrControl+Shift+H"), { what: "the main shortcut" });
  await waitFor(() => visible(env), { what: "the window" });

  await u.click("//header//button[@aria-label='Settings']");
  await u.click(tab("System"));
  await u.click("(//button[contains(@class,'hotkey-field')])[1]");
  await u.wait(button("Press a key combo…"), "capture mode");
  await u.chord(CONTROL, SHIFT, "k");
  await u.wait(button("Ctrl + Shift + K"), "the new value");
  assert.equal(await u.q("return localStorage.getItem('hinto_hotkey')"), "CommandOrControl+Shift+K");
  await waitFor(async () => (await registered("CommandOrControl+Shift+K")) && !(await registered("CommandOrControl+Shift+H")), {
    what: "the new combination grabbed in place of the old",
  });

  // The old combination is no longer grabbed: only the new one arrives, and it hides the window.
  await host.recordEvents();
  await x11.key(env, "ctrl+shift+h");
  await x11.key(env, "ctrl+shift+k");
  const events = await host.waitForEvents("shortcut://event", 2);
  assert.deepEqual(
    events.map((e) => e.payload.shortcut.toLowerCase()),
    ["commandorcontrol+shift+k", "commandorcontrol+shift+k"],
  );
  await waitFor(async () => !(await visible(env)), { what: "hidden by the new shortcut" });
  assert.equal(await host.invoke("window.is_visible"), false);
  // Presses closer than 150 ms count as one; let that interval pass first.
  await new Promise((r) => setTimeout(r, 400));
  await x11.key(env, "ctrl+shift+k");
  await waitFor(() => visible(env), { what: "shown by the new shortcut" });
});

test("a new display name shows in the account row and on the service; deletion needs the right password", async (t) => {
  const { host, u, me } = await signedIn(t);
  await u.click("//header//button[@aria-label='Settings']");
  await u.click(tab("Account"));
  const nameRow = "//div[contains(@class,'settings-row')][span[normalize-space()='Display name']]/span[2]";
  await u.wait(`${nameRow}[normalize-space()='Ana']`, "the account row");

  await u.click(button("Change display name"));
  await u.fill("//input[@placeholder='Your display name']", "  Ana Lee  ");
  await u.click(button("Save"));
  await u.wait("//*[normalize-space()='Display name updated.']", "the success line");
  await u.wait(`${nameRow}[normalize-space()='Ana Lee']`, "the row with the new name");
  assert.equal((await me()).body.user.displayName, "Ana Lee");

  await u.click(button("Delete account"));
  await u.fill("//input[@placeholder='Enter your password to continue']", "not my password");
  await u.click(button("Delete my account"));
  await u.wait("//p[contains(@class,'error-line')][normalize-space()='Wrong password.']", "the service's refusal");
  assert.equal((await me()).status, 200, "the account is still there");
  assert.ok(await host.invoke("secret.get", { name: "hinto_token" }), "still signed in");

  await u.fill("//input[@placeholder='Enter your password to continue']", "correct horse 1");
  await u.click(button("Delete my account"));
  await u.wait("//h1[normalize-space()='Welcome back']", "the sign-in screen");
  await waitFor(async () => (await host.invoke("secret.get", { name: "hinto_token" })) === null, { what: "token removed" });
  assert.equal((await me()).status, 401, "the account is gone");
});
