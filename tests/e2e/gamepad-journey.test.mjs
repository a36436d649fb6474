// The controller journey on the real program and the real service: a virtual SDL game controller
// inside the host (attached under automation, seen by the monitor like a plugged-in pad) summons
// the quick panel, moves its highlight and asks a quick question with a screenshot; switched off
// in the settings, nothing it does reaches the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startService, startHost, waitFor } from "../harness/index.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function signedIn(display) {
  const service = await startService({ env: display.env });
  assert.ok(service, "build/hinto-service is built");
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "pad@example.com", password: "correct horse battery", displayName: "Pad" }),
  });
  assert.equal(signup.status, 200, await signup.clone().text());
  const { token } = await signup.json();
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
  await host.invoke("secret.set", { name: "hinto_token", value: token });
  await host.session.execute("localStorage.setItem('hinto_onboarding_completed', 'true'); localStorage.setItem('hinto_settings_tab', 'app')");
  await host.session.cmd("POST", "/refresh", {});
  return { service, host };
}

function page(host) {
  const q = (script, ...args) => host.session.execute(script, args);
  const has = (css) => q("return !!document.querySelector(arguments[0])", css);
  return {
    q,
    has,
    wait: async (css, what = css) => {
      try {
        await waitFor(() => has(css), { timeout: 60000, what });
      } catch (e) {
        e.message += `; the window shows: ${JSON.stringify(await q("return document.body.innerText"))}`;
        throw e;
      }
    },
    selected: () => q("const e = document.querySelector('[role=option][aria-selected=true]'); return e && e.dataset.item"),
    click: async (css) => {
      const el = (await host.session.cmd("POST", "/element", { using: "css selector", value: css }))[W3C_ELEMENT];
      return host.session.cmd("POST", `/element/${el}/click`, {});
    },
  };
}

const pad = (host, action, button) => host.invoke("automation_gamepad", { action, button });
const visible = (host) => host.invoke("window.is_visible");
const turns = (host) => pad(host, "turns");

/** Holds `buttons` until the page has received one more `event` (as a player holds a button for
 * longer than one turn of the monitor), then lets go. */
async function hold(host, event, ...buttons) {
  const before = (await host.events(event)).length;
  for (const b of buttons) await pad(host, "press", b);
  await host.waitForEvents(event, before + 1);
  for (const b of buttons) await pad(host, "release", b);
  // The virtual pad reports states, not edges: a press before the monitor has seen this release
  // would look like the same button still held.
  await afterTurns(host, 1);
}

/** Waits until the monitor has finished `n` more turns, the last of them begun after this call. */
async function afterTurns(host, n) {
  const target = (await turns(host)) + n + 1;
  await waitFor(async () => (await turns(host)) >= target, { what: `${n} monitor turns` });
}

test("summon, navigate and ask a quick question with the controller; switched off nothing reaches the page", async () => {
  const display = await startDisplaySession();
  let stack = null;
  try {
    stack = await signedIn(display);
    const { host } = stack;
    const p = page(host);
    // The stored token normally opens the chat at once; should the start-up check have failed
    // (it drops the token), sign in through the form instead.
    await p.wait(".composer-input, form input[name=password]", "the chat view or the sign-in form");
    if (!(await p.has(".composer-input"))) {
      const el = async (css) => (await host.session.cmd("POST", "/element", { using: "css selector", value: css }))[W3C_ELEMENT];
      await host.session.cmd("POST", `/element/${await el("input[name=email]")}/value`, { text: "pad@example.com" });
      await host.session.cmd("POST", `/element/${await el("input[name=password]")}/value`, { text: "correct horse battery\uE007" });
    }
    await p.wait(".composer-input", "the chat view");
    await host.recordEvents();

    // Plugged in while the window is hidden; the combination shows it with the panel on its
    // first entry.
    await host.invoke("window.hide");
    await pad(host, "attach");
    await hold(host, "gamepad://summon", "l3", "r3");
    await p.wait(".gamepad-panel", "the quick panel");
    await waitFor(() => visible(host), { what: "the window shown by the summon" });
    assert.equal(await p.selected(), "voice");

    // Navigation: down, down, up -> "What now?"; left changes nothing; North is not reported.
    for (const b of ["down", "down", "up", "left"]) await hold(host, "gamepad://nav", b);
    await pad(host, "press", "north");
    await afterTurns(host, 2);
    await pad(host, "release", "north");
    assert.deepEqual((await host.events("gamepad://nav")).map((e) => e.payload), ["down", "down", "up", "left"]);
    await waitFor(async () => (await p.selected()) === "whatnow", { what: "the highlight on What now?" });

    // Confirm: the panel closes, a screenshot is taken and the question goes to the service.
    await hold(host, "gamepad://nav", "south");
    await waitFor(async () => !(await p.has(".gamepad-panel")), { what: "the panel to close" });
    await p.wait(".entry-user", "the quick question");
    assert.equal(await p.q("return document.querySelector('.entry-user .md').textContent.trim()"), "What should I do now?");
    assert.equal(await p.q("return !!document.querySelector('.entry-user .entry-thumb')"), true, "sent with a screenshot");
    await waitFor(async () => /Screenshot/.test(await p.q("return document.querySelector('.entry-assistant')?.textContent ?? ''")), {
      timeout: 60000,
      what: "the service's answer acknowledging the screenshot",
    });

    // A second summon opens the panel; B (back) closes it and hides the window.
    await hold(host, "gamepad://summon", "l3", "r3");
    await p.wait(".gamepad-panel");
    await hold(host, "gamepad://nav", "east");
    await waitFor(async () => !(await visible(host)), { what: "the window hidden by back" });
    assert.equal(await p.has(".gamepad-panel"), false);

    // Switched off in the settings: the combination and the pad reach nothing while the monitor
    // keeps turning.
    await host.invoke("window.show");
    await p.click('button[aria-label="Settings"]');
    const controllerSwitch = "//span[text()='Controller']/following-sibling::button[@role='switch']";
    const sw = async () =>
      (await host.session.cmd("POST", "/element", { using: "xpath", value: controllerSwitch }))[W3C_ELEMENT];
    await waitFor(sw, { what: "the controller switch" });
    await host.session.cmd("POST", `/element/${await sw()}/click`, {});
    await waitFor(() => p.q("return localStorage.getItem('hinto_gamepad') === '0'"), { what: "the switch stored off" });
    const padEvents = async () => (await host.events()).filter((e) => e.event.startsWith("gamepad://"));
    const before = (await padEvents()).length;
    for (const b of ["l3", "r3", "south", "down"]) await pad(host, "press", b);
    await afterTurns(host, 3);
    for (const b of ["l3", "r3", "south", "down"]) await pad(host, "release", b);
    await afterTurns(host, 3);
    assert.deepEqual((await padEvents()).slice(before), []);
    assert.equal(await p.has(".gamepad-panel"), false);
    assert.equal(await p.q("return document.querySelector('[data-view]').dataset.view"), "settings");

    // On again: the combination works at once.
    await host.session.cmd("POST", `/element/${await sw()}/click`, {});
    await hold(host, "gamepad://summon", "l3", "r3");
    await p.wait(".gamepad-panel", "the panel after switching back on");
  } finally {
    await stack?.host.stop();
    await stack?.service.stop();
    await display.stop();
  }
});
