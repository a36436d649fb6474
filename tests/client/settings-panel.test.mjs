// The settings panel in the built client over the fake host: tab memory across a restart, shortcut
// capture with re-registration, the social switches, the account forms' errors and the legal links.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { clientSuite, screenshot, until, ME, SERVICE } from "./support.mjs";

const suite = clientSuite();

// Host facilities the shared fake host does not answer: the version and the URL opener. Added as a
// layer over its bridge; the client is restarted once so the layer is in place from the start.
function extraHost(opts) {
  const KEY = "__extraHost";
  const state = JSON.parse(sessionStorage.getItem(KEY) ?? '{"opened":[]}');
  const inner = window.webkit.messageHandlers.hinto;
  const post = inner.postMessage.bind(inner);
  window.webkit.messageHandlers.hinto = {
    postMessage(msg) {
      if (msg.cmd === "app.version")
        return opts.version ? Promise.resolve(opts.version) : Promise.reject(new Error("version unavailable"));
      if (msg.cmd === "opener.open_url") {
        state.opened.push(msg.args.url);
        sessionStorage.setItem(KEY, JSON.stringify(state));
        return Promise.resolve(null);
      }
      return post(msg);
    },
  };
}

async function open(opts = {}) {
  const { version = "1.1.2", service, user = ME.user, ...rest } = opts;
  const c = await suite.open({
    prefs: { hinto_onboarding_completed: "true", ...rest.prefs },
    secrets: { hinto_token: "tok-1" },
    service: async (req) => (await service?.(req)) ?? (req.path === "/me" ? { body: { ...ME, user } } : undefined),
  });
  await c.context.addInitScript(extraHost, { version });
  await c.page.reload();
  c.opened = () => c.page.evaluate(() => JSON.parse(sessionStorage.getItem("__extraHost") ?? '{"opened":[]}').opened);
  return c;
}

const openSettings = (page) => page.getByRole("button", { name: "Settings" }).click();
const tab = (page, name) => page.getByRole("tab", { name });
const sw = (page, name) => page.getByRole("switch", { name });

describe("tabs and the system tab", () => {
  it("opens on the account tab first, remembers the system tab across a restart, and shows the version", async () => {
    const c = await open();
    const { page } = c;
    await openSettings(page);
    assert.equal(await tab(page, "Account").getAttribute("aria-selected"), "true");
    const rows = await page.locator(".settings-row").allInnerTexts();
    assert.deepEqual(rows.slice(0, 2).map((r) => r.replace(/\s+/g, " ")), ["Display name Ana", "Email ana@example.com"]);
    await screenshot(page, "settings-account");

    // Keyboard: arrow keys walk the tab list.
    await tab(page, "Account").focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await tab(page, "App").getAttribute("aria-selected"), "true");
    await page.keyboard.press("End");
    assert.equal(await tab(page, "System").getAttribute("aria-selected"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_settings_tab")), "system");
    await page.locator(".settings-version", { hasText: "1.1.2" }).waitFor();
    await screenshot(page, "settings-system");

    await page.reload();
    await openSettings(page);
    assert.equal(await tab(page, "System").getAttribute("aria-selected"), "true");
    // Closing and reopening the panel keeps it too.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator('[data-view="chat"]').waitFor();
    await openSettings(page);
    assert.equal(await tab(page, "System").getAttribute("aria-selected"), "true");

    await page.getByRole("button", { name: "Replay onboarding tour →" }).click();
    await page.getByRole("heading", { name: "Welcome to Hinto" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_onboarding_completed")), null);
    await c.context.close();
  });

  it("a new main shortcut is stored and registered in place of the old one; reset brings the default back", async () => {
    const c = await open({ version: null, prefs: { hinto_settings_tab: "system" } });
    const { page } = c;
    await until(async () => (await c.host()).registered.length === 2, "start-up shortcuts");
    await openSettings(page);
    await page.locator(".settings-version", { hasText: "unknown" }).waitFor();
    const field = page.getByRole("button", { name: /^Hotkey/ });
    assert.equal(await field.textContent(), "Ctrl + Shift + H");
    assert.equal(await page.getByRole("button", { name: "Reset" }).count(), 0);

    await field.click();
    assert.equal(await field.textContent(), "Press a key combo…");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("k");
    await page.keyboard.press("Escape");
    assert.equal(await field.textContent(), "Ctrl + Shift + H");

    await field.click();
    await page.keyboard.press("Control+ArrowLeft");
    assert.equal(await field.textContent(), "Press a key combo…");
    await page.keyboard.press("Control+Shift+K");
    assert.equal(await field.textContent(), "Ctrl + Shift + K");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_hotkey")), "CommandOrControl+Shift+K");
    await until(async () => {
      const r = (await c.host()).registered;
      return r.includes("commandorcontrol+shift+k") && !r.includes("commandorcontrol+shift+h");
    }, "re-registered");
    await screenshot(page, "settings-hotkey-changed");

    await page.getByRole("button", { name: "Reset" }).click();
    assert.equal(await field.textContent(), "Ctrl + Shift + H");
    await until(async () => {
      const r = (await c.host()).registered;
      return r.includes("commandorcontrol+shift+h") && !r.includes("commandorcontrol+shift+k");
    }, "default registered again");

    // The voice field has its own default.
    const voice = page.getByRole("button", { name: /^Mic hotkey/ });
    await voice.click();
    await page.keyboard.press("Alt+Space");
    assert.equal(await voice.textContent(), "Alt + Space");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_voice_hotkey")), "Alt+Space");
    await c.context.close();
  });

  it("the legal links open the service's pages through the host", async () => {
    const c = await open({ prefs: { hinto_settings_tab: "system" } });
    const { page } = c;
    await openSettings(page);
    await page.getByRole("button", { name: "Privacy Policy" }).click();
    await page.getByRole("button", { name: "Terms of Service" }).click();
    await until(async () => (await c.opened()).length === 2, "two pages opened");
    assert.deepEqual(await c.opened(), [`${SERVICE}/legal/privacy`, `${SERVICE}/legal/terms`]);
    await c.context.close();
  });
});

describe("social tab", () => {
  it("notification sound follows the desktop switch; read receipts and privacy change only through their owners", async () => {
    let privacyFails = false;
    const c = await open({
      prefs: { hinto_settings_tab: "social", hinto_notif_sound: "true" },
      user: { ...ME.user, hidePresence: false, hideGame: true },
      service: (req) =>
        req.path === "/me/privacy" ? (privacyFails ? { status: 500, body: { error: "busy" } } : { body: { ok: true } }) : undefined,
    });
    const { page } = c;
    await openSettings(page);
    const desktop = sw(page, "Desktop notifications");
    const sound = sw(page, "Notification sound");
    await desktop.click();
    assert.equal(await desktop.getAttribute("aria-checked"), "false");
    assert.equal(await sound.isDisabled(), true);
    assert.equal(await sound.getAttribute("aria-checked"), "true", "keeps its value");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_notif")), "false");

    await sw(page, "Read receipts").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_read_receipts")), "false");

    const invisible = sw(page, "Invisible mode");
    const hideGame = sw(page, "Hide game status");
    await invisible.click();
    await until(async () => (await invisible.getAttribute("aria-checked")) === "true", "invisible on");
    assert.deepEqual(c.requests.filter((r) => r.path === "/me/privacy").map((r) => r.body), [{ hidePresence: true }]);
    assert.equal(await hideGame.isDisabled(), true);
    assert.equal(await hideGame.getAttribute("aria-checked"), "true");
    await screenshot(page, "settings-social");

    privacyFails = true;
    await invisible.click();
    await until(() => c.logs.some((l) => l.startsWith("error: privacy update failed: busy")), "logged failure");
    assert.equal(await invisible.getAttribute("aria-checked"), "true");
    await c.context.close();
  });
});

describe("account forms", () => {
  const accountService = (req) => {
    if (req.path === "/me/display-name")
      return req.body.displayName === "Taken"
        ? { status: 409, body: { error: "taken" } }
        : { body: { ok: true } };
    if (req.path === "/auth/change-password")
      return req.body.currentPassword === "old-pass-1" ? { body: { ok: true } } : { status: 400, body: { error: "Current password is incorrect." } };
    if (req.path === "/me/account")
      return req.body.password === "right-pass" ? { body: { ok: true } } : { status: 400, body: { error: "Wrong password." } };
  };
  const sent = (c, path) => c.requests.filter((r) => r.path === path).map((r) => r.body);

  it("display name: a refusal shows its text, a trimmed name changes the account row at once", async () => {
    const c = await open({ service: accountService });
    const { page } = c;
    await openSettings(page);
    await page.getByRole("button", { name: "Change display name" }).click();
    const name = page.getByPlaceholder("Your display name");
    assert.equal(await name.inputValue(), "Ana");
    await name.fill("Taken");
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator(".error-line", { hasText: "This email is already registered." }).waitFor();
    assert.equal(await name.inputValue(), "Taken", "the field keeps what was typed");

    await name.fill("  Ana Lee ");
    await page.keyboard.press("Enter");
    await page.getByText("Display name updated.").waitFor();
    assert.equal((await page.locator(".settings-row").first().innerText()).replace(/\s+/g, " "), "Display name Ana Lee");
    assert.deepEqual(sent(c, "/me/display-name"), [{ displayName: "Taken" }, { displayName: "Ana Lee" }]);
    await c.context.close();
  });

  it("password: a short new password is refused by the form, differing ones locally, a wrong current one by the service", async () => {
    const c = await open({ service: accountService });
    const { page } = c;
    await openSettings(page);
    await page.getByRole("button", { name: "Change password" }).click();
    const current = page.getByPlaceholder("Current password");
    const next = page.getByPlaceholder("New password", { exact: true });
    const confirm = page.getByPlaceholder("Confirm new password");
    const save = page.getByRole("button", { name: "Save" });
    assert.equal(await save.isDisabled(), true);

    await current.fill("old-pass-1");
    await next.fill("abcdefg");
    await confirm.fill("abcdefg");
    await save.click();
    assert.equal(await next.evaluate((el) => el.validity.tooShort), true);
    assert.notEqual(await next.evaluate((el) => el.validationMessage), "");

    await next.fill("abcdefgh");
    await confirm.fill("abcdefgX");
    await save.click();
    await page.locator(".error-line", { hasText: "Passwords don't match." }).waitFor();

    await current.fill("wrong-pass");
    await confirm.fill("abcdefgh");
    await save.click();
    await page.locator(".error-line", { hasText: "Current password is incorrect." }).waitFor();
    await screenshot(page, "settings-password-error");

    await current.fill("old-pass-1");
    await save.click();
    await page.getByText("Password updated.").waitFor();
    assert.deepEqual(sent(c, "/auth/change-password"), [
      { currentPassword: "wrong-pass", newPassword: "abcdefgh" },
      { currentPassword: "old-pass-1", newPassword: "abcdefgh" },
    ]);
    assert.equal((await c.host()).secrets.hinto_token, "tok-1", "the session is kept");
    await c.context.close();
  });

  it("deletion: a wrong password stays signed in with the service's text; the right one ends at sign-in without a token", async () => {
    const c = await open({ service: accountService, prefs: { hinto_read_receipts: "false" } });
    const { page } = c;
    await openSettings(page);
    await page.getByRole("button", { name: "Delete account" }).click();
    const pw = page.getByPlaceholder("Enter your password to continue");
    const confirm = page.getByRole("button", { name: "Delete my account" });
    assert.equal(await confirm.isDisabled(), true);
    await pw.fill("nope");
    await confirm.click();
    await page.locator(".error-line", { hasText: "Wrong password." }).waitFor();
    assert.equal((await c.host()).secrets.hinto_token, "tok-1");
    await screenshot(page, "settings-delete-error");

    await pw.fill("right-pass");
    await confirm.click();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    assert.equal((await c.host()).secrets.hinto_token, undefined);
    assert.deepEqual(sent(c, "/me/account"), [{ password: "nope" }, { password: "right-pass" }]);
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_read_receipts")), "false", "preferences kept");
    await c.context.close();
  });
});
