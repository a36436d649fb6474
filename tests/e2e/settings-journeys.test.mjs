// The settings on the real program and the real reference service: a new main shortcut takes over
// from the old one on the X server, a new display name reaches the account row and the service,
// and an account deletion refuses a wrong password before it signs the player out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor, x11 } from "../harness/index.mjs";
import { button, pressIntervalPassed, signedIn } from "../harness/page.mjs";

const CONTROL = "\uE009";
const SHIFT = "\uE008";

const tab = (label) => `//button[@role='tab'][normalize-space()='${label}']`;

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
  // Presses closer than the filter's interval count as one; let it pass first.
  await pressIntervalPassed(u);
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
