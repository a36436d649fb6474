// Game profiles on the real program and the real reference service: made in the settings from the
// game's schema, changed by a question that states the level (the /chat "meta" event), deleted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnWindowsGame, waitFor } from "../harness/index.mjs";
import { button, signedIn } from "../harness/page.mjs";

test("a profile made from the game's schema, updated by a stated level in a question, then deleted", async (t) => {
  const { u, me } = await signedIn(t, { notifications: false });
  const profiles = async () => (await me()).body.user.playthroughProfiles;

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
  await waitFor(async () => (await u.text("//*[contains(@class,'gp-summary')]")) === "Strength/Faith · Rune level 40", {
    what: "the saved profile's summary",
  });
  assert.deepEqual(await profiles(), [
    { game: "Elden Ring", className: "Strength/Faith", level: "40", party: "", difficulty: "", notes: "" },
  ]);

  // A running "eldenring.exe" makes Elden Ring the question's game; stating a level updates it.
  const game = spawnWindowsGame("C:\\Games\\ELDEN RING\\Game\\eldenring.exe");
  t.after(() => game.kill("SIGKILL"));
  await u.wait("//*[contains(@class,'playing-name')][normalize-space()='Elden Ring']", "the detected game");
  await u.click("//button[@aria-label='Settings']");
  await u.wait("//*[@data-view='chat']");
  await u.fill("//input[contains(@class,'composer-input')]", "I'm level 55 now, where next?");
  await u.click("//button[contains(@class,'composer-send')]");
  await waitFor(async () => (await profiles())[0]?.level === "55", { what: "the service's profile update" });
  await u.click("//button[@aria-label='Settings']");
  await waitFor(async () => (await u.text("//*[contains(@class,'gp-summary')]")) === "Strength/Faith · Rune level 55", {
    what: "the profile refreshed from the meta event",
  });

  // The ✕ shows on hover; a script click is what a pointer over the row would do.
  await u.q("document.querySelector('.gp-delete').click()");
  await u.wait("//p[contains(@class,'gp-empty')]", "the empty list");
  assert.deepEqual(await profiles(), []);
});
