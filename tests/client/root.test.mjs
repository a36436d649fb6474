// The application root over a fake host: start-up, the tour, the window's behaviour, the session
// check, the mandatory update, sign-out and language changes.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { clientSuite, pressIntervalPassed, screenshot, until, ME } from "./support.mjs";

const suite = clientSuite();

const MAIN = "CommandOrControl+Shift+H";
const press = (page, shortcut, times = 1) =>
  page.evaluate(
    ({ shortcut, times }) => {
      for (let i = 0; i < times; i++) {
        window.__fakeHost.emit("shortcut://event", { shortcut, id: 1, state: "Pressed" });
        window.__fakeHost.emit("shortcut://event", { shortcut, id: 1, state: "Released" });
      }
    },
    { shortcut, times },
  );
const signedInService = (extra) => async (req) =>
  (await extra?.(req)) ?? (req.path === "/me" ? { body: ME } : undefined);

describe("first start", () => {
  it("shows the tour in front, places the window, registers both shortcuts, then the sign-in screen", async () => {
    const c = await suite.open();
    const { page } = c;
    await page.getByRole("heading", { name: "Welcome to Hinto" }).waitFor();
    const header = page.locator("header");
    // While the tour shows, only the product name and the hide button.
    assert.deepEqual(await header.getByRole("button").allTextContents(), ["×"]);
    assert.equal(await header.getByRole("button").getAttribute("aria-label"), "Hide (Ctrl+Shift+H)");
    assert.equal(await page.locator(".dot").count(), 4);
    await screenshot(page, "onboarding-1");

    const host = await until(async () => {
      const s = await c.host();
      return s.registered.length === 2 && s.position ? s : null;
    }, "placement and shortcuts");
    assert.deepEqual(host.position, { x: 1920 - 400 - 20, y: 20 });
    assert.deepEqual(host.registered, ["commandorcontrol+shift+h", "commandorcontrol+shift+m"]);
    // Start-up order: content protection, placement, main then voice shortcut, gamepad, session check.
    const first = (cmd) => host.calls.findIndex((x) => x.cmd === cmd);
    const steps = ["window.set_content_protection", "window.available_monitors", "shortcut.unregister", "set_gamepad_enabled", "secret.get"];
    assert.deepEqual(steps.map(first), steps.map(first).toSorted((a, b) => a - b));
    assert.ok(steps.every((s) => first(s) >= 0));
    const regs = host.calls.filter((x) => x.cmd === "shortcut.register").map((x) => x.args.accelerators[0]);
    assert.deepEqual(regs, ["CommandOrControl+Shift+H", "CommandOrControl+Shift+M"]);
    assert.ok(c.logs.some((l) => l.startsWith("error: content protection failed:")), c.logs.join("\n"));

    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("heading", { name: "Summon with Ctrl+Shift+H" }).waitFor();
    assert.equal(await page.locator(".dot-current").count(), 1);
    assert.equal(await page.locator(".dot").nth(1).getAttribute("class"), "dot dot-current");
    await page.getByRole("button", { name: "Skip" }).click();

    await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_onboarding_completed")), "true");
    assert.equal(c.requests.length, 0, "no token: the session check sends nothing");
    assert.ok(await page.getByPlaceholder("email").evaluate((el) => el === document.activeElement));
    await screenshot(page, "auth-login");
    await c.context.close();
  });

  it("walks all four steps to Let's go, and a restart mid-tour starts it again", async () => {
    const c = await suite.open();
    const { page } = c;
    await page.getByRole("button", { name: "Next" }).click();
    await page.reload();
    await page.getByRole("heading", { name: "Welcome to Hinto" }).waitFor();
    for (const title of ["Summon with Ctrl+Shift+H", "Borderless Windowed required", "Three ways to ask"]) {
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByRole("heading", { name: title }).waitFor();
      await screenshot(page, `onboarding-${title.split(" ")[0].toLowerCase()}`);
    }
    assert.equal(await page.getByRole("button", { name: "Skip" }).count(), 0);
    // The body keeps its line breaks.
    const lines = await page.locator(".onboard-body").evaluate((el) => el.getClientRects().length && el.innerText.split("\n").length);
    assert.equal(lines, 3);
    await page.getByRole("button", { name: "Let's go" }).click();
    await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_onboarding_completed")), "true");
    await c.context.close();
  });
});

describe("overlay window", () => {
  it("toggles once per press burst, ignores releases, and keeps working after a slow second press", async () => {
    const c = await suite.open({ prefs: { hinto_onboarding_completed: "true" } });
    const { page } = c;
    await until(async () => (await c.host()).registered.length === 2, "shortcuts");
    await press(page, MAIN, 2); // a repeat within 150 ms
    await until(async () => (await c.host()).visible === false, "hidden");
    await pressIntervalPassed(page);
    await press(page, MAIN);
    const s = await until(async () => {
      const st = await c.host();
      return st.visible ? st : null;
    }, "shown again");
    const seq = s.calls.map((x) => x.cmd).filter((x) => ["window.hide", "window.show", "window.set_focus"].includes(x));
    assert.deepEqual(seq, ["window.hide", "window.show", "window.set_focus"]);
    // The header's × hides the window too.
    await page.getByRole("button", { name: "Hide (Ctrl+Shift+H)" }).click();
    await until(async () => (await c.host()).visible === false, "hidden by ×");
    await c.context.close();
  });

  it("restores the stored position, saves the last of several moves and uses it after a restart", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true", hinto_window_pos: '{"x":-2500,"y":40}' },
    });
    const { page } = c;
    await until(async () => (await c.host()).position?.x === -2500, "stored position applied");
    await until(async () => (await c.host()).registered.length === 2, "start-up done");
    await page.evaluate(() => {
      for (const [x, y] of [[10, 10], [20, 20], [321, 123]]) window.__fakeHost.emit("window://moved", { x, y });
    });
    await until(
      () => page.evaluate(() => localStorage.getItem("hinto_window_pos") === '{"x":321,"y":123}'),
      "saved position",
    );
    await page.reload();
    await until(async () => {
      const s = await c.host();
      return s.starts === 2 && s.calls.filter((x) => x.cmd === "window.set_position").at(-1)?.args.x === 321;
    }, "restored after restart");
    await c.context.close();
  });

  it("logs a refused shortcut and works on; a malformed stored position falls back to the corner", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true", hinto_window_pos: '{"x":"10","y":5}', hinto_streamer_mode: "true" },
      taken: [MAIN],
    });
    const { page } = c;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await until(() => c.logs.some((l) => l.startsWith("error: hotkey setup failed:")), "logged failure");
    assert.deepEqual((await c.host()).position, { x: 1500, y: 20 });
    assert.deepEqual((await c.host()).registered, ["commandorcontrol+shift+m"]);
    const protect = (await c.host()).calls.filter((x) => x.cmd === "window.set_content_protection");
    assert.deepEqual(protect.map((x) => x.args.enabled), [true]);
    await c.context.close();
  });
});

describe("session", () => {
  it("a stored token shows the loading mark, then the chat view; header buttons toggle their views", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secrets: { hinto_token: "tok-1" },
      service: signedInService(async (req) => void (req.path === "/me" && (await gate))),
    });
    const { page } = c;
    await page.locator(".loading .pulse").waitFor();
    assert.equal(await page.locator(".loading").textContent(), "…");
    assert.equal(await page.locator("header").getByRole("button").count(), 1);
    await screenshot(page, "loading");
    release();
    await page.locator('[data-view="chat"]').waitFor();
    assert.equal(c.requests[0].headers.authorization, "Bearer tok-1");
    assert.equal(await page.getByTestId("unread-badge").count(), 0);
    await screenshot(page, "signed-in-chat");

    await page.getByRole("button", { name: "history" }).click();
    await page.locator('[data-view="history"]').waitFor();
    await page.getByRole("button", { name: "← chat" }).click();
    await page.locator('[data-view="chat"]').waitFor();
    await page.getByRole("button", { name: "friends" }).click();
    await page.locator('[data-view="friends"]').waitFor();
    await page.getByRole("button", { name: "friends" }).click();
    await page.locator('[data-view="chat"]').waitFor();
    // Keyboard reaches the header buttons.
    await page.getByRole("button", { name: "Settings" }).focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-view="settings"]').waitFor();
    // The voice shortcut opens the chat view without touching the window.
    await until(async () => (await c.host()).registered.length === 2, "shortcuts");
    const before = (await c.host()).calls.length;
    await press(page, "CommandOrControl+Shift+M");
    await page.locator('[data-view="chat"]').waitFor();
    const after = (await c.host()).calls.slice(before).map((x) => x.cmd);
    assert.ok(!after.includes("window.show") && !after.includes("window.set_focus"), after.join());
    await c.context.close();
  });

  it("one keyboard model: Escape closes a dialog, leaves a view for the chat, then hides; a view takes the focus", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secrets: { hinto_token: "tok-1" },
      games: { games: [{ name: "Celeste", slug: "celeste", exe: "Celeste.exe" }] },
      service: signedInService((req) => (req.path === "/conversations" ? { body: { conversations: [] } } : undefined)),
    });
    const { page } = c;
    await page.locator('[data-view="chat"]').waitFor();
    // Where the focus is: the view holding it and the element's label or class; "body" when nowhere.
    const focus = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        if (!a || a === document.body) return "body";
        return `${a.closest("[data-view]")?.getAttribute("data-view") ?? "outside"} ${a.getAttribute("aria-label") ?? a.className}`;
      });
    const escape = () => page.keyboard.press("Escape");

    for (const [button, view, focused] of [
      ["history", "history", "history Search chats…"],
      ["Settings", "settings", "settings"],
      ["friends", "friends", "friends"],
    ]) {
      await page.getByRole("button", { name: button }).click();
      await page.locator(`[data-view="${view}"]`).waitFor();
      await until(async () => (await focus()).startsWith(focused) || null, `focus in ${view}`);
      await escape();
      await page.locator('[data-view="chat"]').waitFor();
    }

    // A dialog goes first and hands the focus back to its view, which stays.
    await page.getByRole("button", { name: "history" }).click();
    await page.getByRole("button", { name: "Add category" }).click();
    await until(async () => (await focus()) === "history Type to filter games" || null, "focus on the filter");
    await screenshot(page, "history-add-category");
    await escape();
    await until(async () => (await page.locator(".dialog").count()) === 0 || null, "the dialog to close");
    assert.equal(await page.locator('[data-view="history"]').count(), 1);
    await until(async () => (await focus()) === "history Search chats…" || null, "focus back in the history");
    await escape();
    await page.locator('[data-view="chat"]').waitFor();
    assert.equal((await c.host()).visible, true);
    await escape();
    await until(async () => (await c.host()).visible === false || null, "the window to hide");
    await c.context.close();
  });

  it("with the service away or failing, the token stays, the sign-in screen says so and signs in by itself", async () => {
    // Down (connection refused), then a 502, then up: signed in without typing.
    let mode = "down";
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secrets: { hinto_token: "tok-1" },
      service: (req) => {
        if (req.path !== "/me") return undefined;
        if (mode === "down") return { abort: true };
        if (mode === "failing") return { status: 502, body: "<html>bad gateway</html>" };
        return { body: ME };
      },
    });
    const { page } = c;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    const line = page.locator(".offline-line");
    await line.getByText("Can't reach the Hinto service right now.", { exact: false }).waitFor();
    assert.equal((await c.host()).secrets.hinto_token, "tok-1");
    await screenshot(page, "sign-in-offline");
    mode = "failing";
    const before = c.requests.length;
    await line.getByRole("button", { name: "Try again" }).click();
    await until(() => c.requests.length > before, "a retry at once");
    assert.equal((await c.host()).secrets.hinto_token, "tok-1", "a 5xx keeps the token too");
    mode = "up";
    // No press: the backoff's next attempt signs in.
    await page.locator('[data-view="chat"]').waitFor({ timeout: 30000 });
    assert.equal(await page.locator(".offline-line").count(), 0);
    await c.context.close();
  });

  it("a 401 from /me signs out; the tour stays in front while the check runs behind it", async () => {
    const c = await suite.open({
      secrets: { hinto_token: "expired" },
      service: () => ({ status: 401, body: { error: "invalid token" } }),
    });
    const { page } = c;
    await until(async () => (await c.host()).secrets.hinto_token === undefined, "token removed");
    await page.getByRole("heading", { name: "Welcome to Hinto" }).waitFor();
    await page.getByRole("button", { name: "Skip" }).click();
    await page.getByRole("heading", { name: "Sign in", exact: true }).waitFor();
    await c.context.close();
  });

  it("signing out from an open view returns to an empty sign-in screen; signing in again opens chat", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true", hinto_notif: "false" },
      secrets: { hinto_token: "tok-1" },
      service: signedInService((req) =>
        req.path === "/auth/login" ? { body: { token: "tok-2", user: ME.user } } : undefined,
      ),
    });
    const { page } = c;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    assert.equal((await c.host()).secrets.hinto_token, undefined);
    assert.equal(await page.getByPlaceholder("email").inputValue(), "");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_notif")), "false", "preferences kept");
    assert.equal(await page.locator("header").getByRole("button").count(), 1);
    const before = c.requests.length;
    await page.getByPlaceholder("email").fill("ana@example.com");
    await page.getByPlaceholder("password").fill("pw");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator('[data-view="chat"]').waitFor();
    assert.deepEqual(c.requests.slice(before).map((r) => r.path).slice(0, 1), ["/auth/login"]);
    assert.equal((await c.host()).secrets.hinto_token, "tok-2");
    await c.context.close();
  });

  it("changing the language redraws the header and the open view at once and is kept", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secrets: { hinto_token: "tok-1" },
      service: signedInService(),
    });
    const { page } = c;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "App" }).click();
    await page.getByLabel("Language").selectOption("de");
    await page.getByRole("button", { name: "Verlauf" }).waitFor();
    await page.getByRole("tab", { name: "Konto" }).waitFor();
    assert.equal(await page.getByLabel("Sprache").count(), 1, "the open view redrew too");
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_lang")), "de");
    await screenshot(page, "settings-de");
    await page.reload();
    await page.getByRole("button", { name: "Verlauf" }).waitFor();
    await c.context.close();
  });

  it("starts in the platform language when none was picked", async () => {
    const c = await suite.open({ locale: "fr-CA" });
    await c.page.getByRole("button", { name: "Suivant" }).or(c.page.locator(".onboarding .btn-primary")).first().waitFor();
    assert.equal(await c.page.evaluate(() => document.documentElement.lang), "fr");
    assert.equal(await c.page.evaluate(() => localStorage.getItem("hinto_lang")), null);
    await c.context.close();
  });
});

describe("mandatory update", () => {
  it("blocks every view; a failed install leaves the button usable; success restarts", async () => {
    const c = await suite.open({
      prefs: { hinto_onboarding_completed: "true" },
      secrets: { hinto_token: "tok-1" },
      update: { currentVersion: "1.1.2", version: "1.2.0", notes: "Faster answers.\nNew tour." },
      installFails: 1,
      service: signedInService(),
    });
    const { page } = c;
    await page.getByRole("heading", { name: "New version ready" }).waitFor();
    assert.equal(await page.locator(".update-version").textContent(), "v1.2.0");
    assert.equal(await page.locator('[data-view]').count(), 0);
    await screenshot(page, "update");
    const button = page.getByRole("button", { name: "Update now" });
    await button.click();
    await until(() => c.logs.some((l) => l.startsWith("error: update install failed:")), "logged failure");
    await button.waitFor();
    assert.equal(await button.isEnabled(), true);
    await button.click();
    await until(async () => (await c.host()).calls.some((x) => x.cmd === "process.restart"), "restart");
    // The header still routes, but the update screen stays in front.
    await page.getByRole("button", { name: "history" }).click();
    assert.equal(await page.locator('[data-view]').count(), 0);
    await c.context.close();
  });
});
