// The sign-in and sign-up screen over a routed service.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { clientSuite, ME, screenshot, until, USER } from "./support.mjs";

const suite = clientSuite();

const open = (service) => suite.open({ prefs: { hinto_onboarding_completed: "true" }, service });
const okAuth = (token = "tok-9") => ({ body: { token, user: USER } });

describe("sign-up", () => {
  it("enables submit only for a trimmed name of 2+, sends trimmed name and e-mail, keeps the password as typed", async () => {
    const c = await open((req) => (req.path === "/auth/signup" ? okAuth("secret-token-xyz") : req.path === "/me" ? { body: { user: USER, usage: null } } : undefined));
    const { page } = c;
    await page.getByRole("button", { name: "No account? Sign up" }).click();
    await page.getByRole("heading", { name: "Create account" }).waitFor();
    const name = page.getByPlaceholder("display name");
    const submit = page.getByRole("button", { name: "Sign up" });
    await page.getByPlaceholder("email").fill("  ana@example.com ");
    await page.getByPlaceholder("password").fill("  pass word  ");
    await name.fill("a   ");
    assert.equal(await submit.isDisabled(), true);
    await name.fill("x".repeat(40));
    assert.equal((await name.inputValue()).length, 32, "typing stops at 32");
    await name.fill("  Ana  ");
    assert.equal(await submit.isEnabled(), true);
    await screenshot(page, "auth-signup");
    await submit.click();
    await page.locator('[data-view="chat"]').waitFor();
    assert.deepEqual(c.requests[0].body, { email: "ana@example.com", password: "  pass word  ", displayName: "Ana" });
    assert.equal((await c.host()).secrets.hinto_token, "secret-token-xyz");
    // The token lives in the secret store only: not in local storage, not in the page, not in the log.
    const leaks = await page.evaluate(() => [
      JSON.stringify({ ...localStorage }).includes("secret-token-xyz"),
      document.documentElement.outerHTML.includes("secret-token-xyz"),
    ]);
    assert.deepEqual(leaks, [false, false]);
    assert.ok(!c.logs.some((l) => l.includes("secret-token-xyz")), c.logs.filter((l) => l.includes("secret-token-xyz")).join("\n"));
    await c.context.close();
  });

  it("refuses a short password or a malformed e-mail in the player's language and sends nothing", async () => {
    for (const [lang, texts] of [
      ["en", { signUp: "No account? Sign up", submit: "Sign up", short: "The password needs at least 8 characters.", email: "Enter a valid email address." }],
      ["de", { signUp: "Kein Konto? Registrieren", submit: "Registrieren", short: "Das Passwort braucht mindestens 8 Zeichen.", email: "Gib eine gültige E-Mail-Adresse ein." }],
    ]) {
      const c = await suite.open({ prefs: { hinto_onboarding_completed: "true", hinto_lang: lang }, service: () => okAuth() });
      const { page } = c;
      await page.getByRole("button", { name: texts.signUp }).click();
      const [name, email, password] = ["displayName", "email", "password"].map((n) => page.locator(`input[name=${n}]`));
      await name.fill("Ana");
      await email.fill("ana@example.com");
      await password.fill("1234567");
      await password.press("Enter");
      const error = page.getByRole("alert");
      await until(async () => (await error.count()) && (await error.textContent()) === texts.short, texts.short);
      assert.equal(await password.getAttribute("aria-invalid"), "true");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "password");
      if (lang === "de") await screenshot(page, "auth-invalid-de");
      // Changing the input clears the stale error.
      await password.fill("12345678");
      assert.equal(await error.count(), 0);
      await email.fill("ana.example.com");
      await page.getByRole("button", { name: texts.submit, exact: true }).click();
      await until(async () => (await error.count()) && (await error.textContent()) === texts.email, texts.email);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "email");
      assert.equal(c.requests.length, 0);
      await c.context.close();
    }
  });
});

describe("sign-in", () => {
  it("sends a 1-character password; maps 409, 401, 400, a 429 lockout and transport failures into the error line", async () => {
    const answers = [
      { status: 409, body: { error: "email taken" } },
      { status: 401, body: { error: "invalid credentials" } },
      { status: 400, body: { error: "Password must not be empty." } },
      { status: 429, body: { error: "Too many sign-in attempts. Please wait a moment and try again.", retryAfter: 120 } },
      { abort: true },
    ];
    const c = await open((req) => (req.path === "/me" ? { body: ME } : answers.shift()));
    const { page } = c;
    await page.getByPlaceholder("email").fill("ana@example.com");
    await page.getByPlaceholder("password").fill("x");
    const error = page.getByRole("alert");
    for (const text of [
      "This email is already registered.",
      "Wrong email or password.",
      "Password must not be empty.",
      "Too many sign-in attempts. Try again in 2 min.",
    ]) {
      await page.getByRole("button", { name: "Sign in" }).click();
      await until(async () => (await error.count()) && (await error.textContent()) === text, text);
    }
    await screenshot(page, "auth-error");
    await page.getByPlaceholder("password").press("Enter");
    const unreachable = "Cannot reach the Hinto service. Check your connection and try again.";
    await until(async () => (await error.textContent())?.startsWith(unreachable), "transport error");
    assert.equal(c.requests.length, 5);
    // Out of reach: the error line offers to try again, which sends the same request.
    answers.push(okAuth());
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator('[data-view="chat"]').waitFor();
    assert.deepEqual(c.requests[5].body, { email: "ana@example.com", password: "x" });
    await c.context.close();
  });

  it("clears the mode's error on switching and keeps what was typed", async () => {
    const c = await open(() => ({ status: 401, body: { error: "invalid credentials" } }));
    const { page } = c;
    await page.getByPlaceholder("email").fill("ana@example.com");
    await page.getByPlaceholder("password").fill("x");
    const error = page.getByRole("alert");
    await page.getByRole("button", { name: "Sign in" }).click();
    await until(async () => (await error.count()) && (await error.textContent()) === "Wrong email or password.", "401 text");
    assert.equal(await page.getByRole("button", { name: "Try again" }).count(), 0, "no retry for a wrong password");
    assert.deepEqual(c.requests[0].body, { email: "ana@example.com", password: "x" });
    assert.equal((await c.host()).secrets.hinto_token, undefined, "failures do not touch the token store");
    // Switching the mode clears the error and keeps what was typed.
    await page.getByRole("button", { name: "No account? Sign up" }).click();
    assert.equal(await error.count(), 0);
    assert.equal(await page.getByPlaceholder("email").inputValue(), "ana@example.com");
    await c.context.close();
  });

  it("stays signed out with the store's error when the token cannot be kept", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secretSetFails: true,
      service: (req) => (req.path === "/auth/login" ? okAuth() : undefined),
    });
    const { page } = c;
    await page.getByPlaceholder("email").fill("ana@example.com");
    await page.getByPlaceholder("password").fill("secret");
    await page.getByRole("button", { name: "Sign in" }).click();
    await until(async () => (await page.getByRole("alert").count()) > 0, "error line");
    assert.equal(await page.getByRole("alert").textContent(), "secret store timed out");
    assert.equal(await page.locator("[data-view]").count(), 0);
    await c.context.close();
  });

  it("sends one request for a double press and shows … while busy", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const c = await open(async (req) => {
      if (req.path === "/auth/login") {
        await gate;
        return okAuth();
      }
      return req.path === "/me" ? { body: { user: USER, usage: null } } : undefined;
    });
    const { page } = c;
    await page.getByPlaceholder("email").fill("ana@example.com");
    await page.getByPlaceholder("password").fill("secret");
    await page.getByRole("button", { name: "Sign in" }).dblclick();
    await page.getByRole("button", { name: "…" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "…" }).isDisabled(), true);
    await page.getByPlaceholder("password").press("Enter");
    release();
    await page.locator('[data-view="chat"]').waitFor();
    assert.equal(c.requests.filter((r) => r.path === "/auth/login").length, 1);
    await c.context.close();
  });
});
