// Game profiles on the real program and the real reference service: made in the settings from the
// game's schema, changed by a question that states the level (the /chat "meta" event), deleted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { startDisplaySession, startHost, startService, waitFor } from "../harness/index.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function ui(session) {
  const q = (script, ...args) => session.execute(script, args);
  const find = async (xpath) => (await session.cmd("POST", "/element", { using: "xpath", value: xpath }))[W3C_ELEMENT];
  const exists = (xpath) => q("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue", xpath);
  const text = (xpath) =>
    q("const n = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return n ? n.textContent : null", xpath);
  return {
    q,
    text,
    wait: (xpath, what = xpath) => waitFor(() => exists(xpath), { timeout: 60000, what }),
    click: async (xpath) => session.cmd("POST", `/element/${await find(xpath)}/click`, {}),
    async fill(xpath, value) {
      const id = await find(xpath);
      await session.cmd("POST", `/element/${id}/clear`, {});
      await session.cmd("POST", `/element/${id}/value`, { text: value });
    },
  };
}
const button = (label) => `//button[normalize-space()='${label}']`;

test("a profile made from the game's schema, updated by a stated level in a question, then deleted", async (t) => {
  const started = [];
  t.after(async () => {
    for (const stop of started.reverse()) await stop();
  });
  const display = await startDisplaySession({ notifications: false });
  started.push(() => display.stop());
  const service = await startService({ env: display.env });
  assert.ok(service, "build/hinto-service is built");
  started.push(() => service.stop());
  await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: "correct horse 1", displayName: "Ana" }),
  });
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
  const profiles = async () =>
    (await (await fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } })).json()).user.playthroughProfiles;

  // Settings → Personal → + Add profile → Elden Ring: its schema's three fields, its labels.
  await u.click("//button[@aria-label='Settings']");
  await u.click("//button[@role='tab'][normalize-space()='Personal']");
  await u.wait(button("+ Add profile"));
  assert.equal(await u.text("//p[contains(@class,'gp-empty')]"), "No profiles yet. Pick a game and save your build.");
  await u.click(button("+ Add profile"));
  await u.click("//div[@role='dialog']//button[normalize-space()='Elden Ring']");
  await u.wait("//div[@role='dialog'][@aria-label='Elden Ring']");
  const labels = await u.q(
    "return [...document.querySelectorAll('[role=dialog] label')].map((l) => l.firstChild.textContent)",
  );
  assert.deepEqual(labels, ["Build", "Rune level", "Notes"]);
  await u.fill("//div[@role='dialog']//label[starts-with(normalize-space(),'Build')]/input", "Strength/Faith");
  await u.fill("//div[@role='dialog']//label[starts-with(normalize-space(),'Rune level')]/input", "40");
  await u.click("//div[@role='dialog']//button[normalize-space()='Save']");
  await waitFor(async () => (await u.text("//*[contains(@class,'gp-summary')]")) === "Strength/Faith · 40", {
    what: "the saved profile's summary",
  });
  assert.deepEqual(await profiles(), [
    { game: "Elden Ring", className: "Strength/Faith", level: "40", party: "", difficulty: "", notes: "" },
  ]);

  // A running "eldenring.exe" makes Elden Ring the question's game; stating a level updates it.
  const game = spawn("sleep", ["300"], { argv0: "C:\\Games\\ELDEN RING\\Game\\eldenring.exe", stdio: "ignore" });
  t.after(() => game.kill("SIGKILL"));
  await u.wait("//*[contains(@class,'playing-name')][normalize-space()='Elden Ring']", "the detected game");
  await u.click("//button[@aria-label='Settings']");
  await u.wait("//*[@data-view='chat']");
  await u.fill("//input[contains(@class,'composer-input')]", "I'm level 55 now, where next?");
  await u.click("//button[contains(@class,'composer-send')]");
  await waitFor(async () => (await profiles())[0]?.level === "55", { what: "the service's profile update" });
  await u.click("//button[@aria-label='Settings']");
  await waitFor(async () => (await u.text("//*[contains(@class,'gp-summary')]")) === "Strength/Faith · 55", {
    what: "the profile refreshed from the meta event",
  });

  // The ✕ shows on hover; a script click is what a pointer over the row would do.
  await u.q("document.querySelector('.gp-delete').click()");
  await u.wait("//p[contains(@class,'gp-empty')]", "the empty list");
  assert.deepEqual(await profiles(), []);
});
