// The player's first steps on the real program and the real reference service: the tour, sign-up,
// the chat view, the shortcut, a restart that keeps the session and the window's place, a change
// of language, sign-out, and a start with a stored token while the service is down.
import { test } from "node:test";
import assert from "node:assert/strict";
import { freePort, startDisplaySession, startHost, startService, waitFor, x11 } from "../harness/index.mjs";
import { button, pressIntervalPassed, ui } from "../harness/page.mjs";

async function windowAt(env) {
  const [id] = await waitFor(async () => {
    const ids = await x11.windows(env);
    return ids.length ? ids : null;
  }, { what: "the main window" });
  return id;
}

test("tour, sign-up, chat; shortcut; restart keeps session and place; language; sign-out", async () => {
  const display = await startDisplaySession();
  const env = display.env;
  let service = null;
  let host = null;
  try {
    service = await startService({ env });
    assert.ok(service, "build/hinto-service is built");
    const hostEnv = { HINTO_SERVICE_URL: service.url };
    host = await startHost({ display, env: hostEnv });
    let u = ui(host.session);

    // First start: the tour in front, the window at the top-right corner with a 20 px margin.
    await u.wait("//h1[normalize-space()='Welcome to Hinto']", "the tour");
    const id = await windowAt(env);
    await waitFor(async () => {
      const g = await x11.geometry(env, id);
      return g.X === 1920 - 400 - 20 && g.Y === 20;
    }, { what: "top-right placement" });
    await u.click(button("Next"));
    await u.click(button("Skip"));
    await u.wait("//h1[normalize-space()='Sign in']", "the sign-in screen for a new player");

    // Sign up; the player lands in the chat view.
    await u.click(button("No account? Sign up"));
    await u.type("input[name=displayName]", "  Ana  ");
    await u.type("input[name=email]", "ana@example.com");
    await u.type("input[name=password]", "correct horse battery");
    await u.click(button("Sign up"));
    await u.wait('[data-view="chat"]', "the chat view");
    const token = await host.invoke("secret.get", { name: "hinto_token" });
    assert.ok(typeof token === "string" && token.length > 0, "token in the Secret Service");
    assert.equal(await u.q("return JSON.stringify({ ...localStorage }).includes(arguments[0])", token), false);
    const me = await fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
    assert.equal(me.user.displayName, "Ana");

    // Ctrl+Shift+H hides and shows the real window.
    await waitFor(() => host.invoke("shortcut.is_registered", { accelerator: "CommandOrControl+Shift+H" }), {
      what: "the main shortcut",
    });
    await x11.key(env, "ctrl+shift+h");
    await waitFor(async () => (await x11.windows(env)).length === 0, { what: "hidden by the shortcut" });
    assert.equal(await host.invoke("window.is_visible"), false);
    // Presses closer than the filter's interval count as one: let it pass first.
    await pressIntervalPassed(u);
    await x11.key(env, "ctrl+shift+h");
    await waitFor(async () => (await x11.windows(env)).length === 1, { what: "shown by the shortcut" });

    // Move the window; the place is stored once it rests.
    await host.invoke("window.set_position", { x: 300, y: 200 });
    await waitFor(async () => (await u.q("return localStorage.getItem('hinto_window_pos')")) === '{"x":300,"y":200}', {
      what: "stored position",
    });

    // Restart: the session and the place are kept, the tour is not shown again.
    await host.stop();
    host = null;
    host = await startHost({ display, env: hostEnv });
    u = ui(host.session);
    await u.wait('[data-view="chat"]', "the chat view after restart");
    const id2 = await windowAt(env);
    await waitFor(async () => {
      const g = await x11.geometry(env, id2);
      return g.X === 300 && g.Y === 200;
    }, { what: "restored position" });

    // Changing the language redraws the header at once.
    await u.click('header button[aria-label="Settings"]');
    await u.click("//button[@role='tab'][normalize-space()='App']");
    await u.click('select option[value="de"]');
    await u.wait("//header//button[normalize-space()='Verlauf']", "the header in German");
    await u.click("//button[@role='tab'][normalize-space()='App']");
    await u.click('select option[value="en"]');
    await u.wait("//header//button[normalize-space()='History']", "the header in English");

    // Sign out: back to an empty sign-in screen, token gone.
    await u.click("//button[@role='tab'][normalize-space()='Account']");
    await u.click(button("Sign out"));
    await u.wait("//h1[normalize-space()='Welcome back']", "the sign-in screen after sign-out");
    assert.equal(await host.invoke("secret.get", { name: "hinto_token" }), null);
    assert.equal(await u.q("return document.querySelector('input[name=email]').value"), "");
  } finally {
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});

test("a stored token while the service is down: sign-in screen in its offline state, token kept", async () => {
  const display = await startDisplaySession();
  let host = null;
  try {
    // A loopback port with nothing listening: every request fails to connect.
    const url = `http://127.0.0.1:${await freePort()}`;
    host = await startHost({ display, env: { HINTO_SERVICE_URL: url } });
    await host.invoke("secret.set", { name: "hinto_token", value: "stale-token" });
    await host.session.execute("localStorage.setItem('hinto_onboarding_completed', 'true')");
    await host.session.cmd("POST", "/refresh", {});
    const u = ui(host.session);
    await u.wait("//h1[normalize-space()='Welcome back']", "the sign-in screen");
    await u.wait(".offline-line", "the offline state");
    assert.equal(await host.invoke("secret.get", { name: "hinto_token" }), "stale-token");
    assert.equal(await u.exists(".error-line"), false, "no error line");
  } finally {
    await host?.stop();
    await display.stop();
  }
});
