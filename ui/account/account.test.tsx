import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { byText, click, deferred, fakeHost, fakeService, mount, settle, type, loggedErrors, testUser, withUser } from "../core/testkit";
import type { UserRecord } from "../core/types";
import { AccountSection } from "./AccountSection";
import { LegalLinks } from "./LegalLinks";
import { PrivacySwitches } from "./PrivacySwitches";

const ANA: UserRecord = testUser({ id: "u1", email: "ana@example.com", displayName: "Ana" });

const errors = loggedErrors();

const q = <T extends Element = HTMLElement>(div: HTMLElement, sel: string) => div.querySelector<T>(sel);
const input = (div: HTMLElement, label: string) => q<HTMLInputElement>(div, `input[aria-label="${label}"]`);
const button = (div: HTMLElement, text: string) => byText(div, "button", text) as HTMLButtonElement | null;
const errorLine = (div: HTMLElement) => q(div, ".error-line")?.textContent ?? null;
const submit = (div: HTMLElement) => act(() => q<HTMLFormElement>(div, "form")!.requestSubmit());

function account(user = ANA) {
  const onLogout = vi.fn();
  const { updates, ui } = withUser(user, (u, update) => <AccountSection user={u} onUserUpdate={update} onLogout={onLogout} />);
  const m = mount(ui);
  return { ...m, onLogout, updates };
}

describe("display name", () => {
  it("sends the name trimmed, updates the record and reports success; an unchanged name is sent too", async () => {
    const svc = fakeService(() => ({ body: { ok: true } }));
    const { div, updates } = account();
    click(button(div, "Change display name"));
    const field = input(div, "Display name")!;
    expect(field.value).toBe("Ana");
    expect(document.activeElement).toBe(field);
    expect(field.maxLength).toBe(32);

    click(button(div, "Save"));
    await settle();
    expect(svc.seen).toEqual([{ method: "POST", path: "/me/display-name", body: { displayName: "Ana" }, auth: "Bearer tok" }]);
    expect(q(div, ".success-line")?.textContent).toBe("Display name updated.");

    click(button(div, "Change display name"));
    expect(q(div, ".success-line")).toBeNull();
    type(input(div, "Display name"), "  Bob Stone  ");
    click(button(div, "Save"));
    await settle();
    expect(svc.seen.at(-1)!.body).toEqual({ displayName: "Bob Stone" });
    expect(updates).toEqual([{ displayName: "Ana" }, { displayName: "Bob Stone" }]);
    expect(q(div, "[data-mode]")!.getAttribute("data-mode")).toBe("idle");
  });

  it("one character plus spaces cannot be saved and sends nothing", async () => {
    const svc = fakeService(() => ({ body: {} }));
    const { div } = account();
    click(button(div, "Change display name"));
    type(input(div, "Display name"), " a  ");
    expect(button(div, "Save")!.disabled).toBe(true);
    submit(div);
    await settle();
    expect(errorLine(div)).toBe("Display name must be at least 2 characters.");
    expect(svc.seen).toEqual([]);
  });

  it("is busy while the service answers, ignores a second submit, and shows a refusal with the text kept", async () => {
    const pending = deferred();
    const svc = fakeService(() => pending.promise);
    const { div, updates } = account();
    click(button(div, "Change display name"));
    type(input(div, "Display name"), "Bobby");
    submit(div);
    submit(div);
    const busyButton = q<HTMLButtonElement>(div, "button[type=submit]")!;
    expect(busyButton.textContent).toBe("…");
    expect(busyButton.disabled).toBe(true);
    pending.resolve({ status: 400, body: { error: "Display name contains invalid characters." } });
    await settle();
    expect(svc.seen).toHaveLength(1);
    expect(errorLine(div)).toBe("Display name contains invalid characters.");
    expect(input(div, "Display name")!.value).toBe("Bobby");
    expect(button(div, "Save")!.disabled).toBe(false);
    expect(updates).toEqual([]);
  });
});

describe("password", () => {
  const fill = (div: HTMLElement, cur: string, next: string, confirm: string) => {
    type(input(div, "Current password"), cur);
    type(input(div, "New password"), next);
    type(input(div, "Confirm new password"), confirm);
  };

  it("refuses differing passwords locally, maps a refusal, and on success keeps the session", async () => {
    const svc = fakeService((r) =>
      (r.body as { currentPassword: string }).currentPassword === "old-pass-1"
        ? { body: { ok: true } }
        : { status: 400, body: { error: "Current password is incorrect." } },
    );
    const { div } = account();
    click(button(div, "Change password"));
    expect(button(div, "Save")!.disabled).toBe(true);
    for (const el of div.querySelectorAll("input")) expect(el.type).toBe("password");

    fill(div, "old-pass-1", "abcdefgh", "abcdefgH");
    click(button(div, "Save"));
    await settle();
    expect(errorLine(div)).toBe("Passwords don't match.");
    expect(svc.seen).toEqual([]);

    fill(div, "wrong-one", "abcdefgh", "abcdefgh");
    click(button(div, "Save"));
    await settle();
    expect(errorLine(div)).toBe("Current password is incorrect.");
    expect(input(div, "New password")!.value).toBe("abcdefgh");

    type(input(div, "Current password"), "old-pass-1");
    click(button(div, "Save"));
    await settle();
    expect(svc.seen.at(-1)).toMatchObject({
      method: "POST",
      path: "/auth/change-password",
      body: { currentPassword: "old-pass-1", newPassword: "abcdefgh" },
    });
    expect(q(div, ".success-line")?.textContent).toBe("Password updated.");
    expect(svc.token.value).toBe("tok");
    click(button(div, "Change password"));
    expect([...div.querySelectorAll("input")].map((i) => i.value)).toEqual(["", "", ""]);
  });

  it("a missing session shows the session text without sending anything", async () => {
    const svc = fakeService(() => ({ body: {} }));
    svc.token.value = null;
    const { div } = account();
    click(button(div, "Change password"));
    fill(div, "old-pass-1", "abcdefgh", "abcdefgh");
    click(button(div, "Save"));
    await settle();
    expect(svc.seen).toEqual([]);
    expect(errorLine(div)).toBe("Session expired, please sign in again.");
  });
});

describe("deletion, sign-out and cancel", () => {
  it("a wrong password keeps the player signed in with the service's text; the right one signs out", async () => {
    const svc = fakeService((r) =>
      (r.body as { password: string }).password === "right-pass" ? { body: { ok: true } } : { status: 400, body: { error: "Wrong password." } },
    );
    const { div, onLogout } = account();
    click(button(div, "Delete account"));
    expect(q(div, ".account-warning")?.textContent).toBe(
      "This cannot be undone. All your conversations and data will be permanently deleted.",
    );
    const confirm = () => button(div, "Delete my account")!;
    expect(confirm().disabled).toBe(true);
    type(input(div, "Enter your password to continue"), "nope");
    click(confirm());
    await settle();
    expect(errorLine(div)).toBe("Wrong password.");
    expect(onLogout).not.toHaveBeenCalled();

    type(input(div, "Enter your password to continue"), "right-pass");
    click(confirm());
    await settle();
    expect(svc.seen.map((r) => [r.method, r.path, r.body])).toEqual([
      ["DELETE", "/me/account", { password: "nope" }],
      ["DELETE", "/me/account", { password: "right-pass" }],
    ]);
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it("sign-out asks nothing and sends nothing; cancel empties a half-filled form", async () => {
    const svc = fakeService(() => ({ body: {} }));
    const { div, onLogout } = account();
    click(button(div, "Delete account"));
    type(input(div, "Enter your password to continue"), "half");
    click(button(div, "Cancel"));
    expect(q(div, "[data-mode]")!.getAttribute("data-mode")).toBe("idle");
    click(button(div, "Delete account"));
    expect(input(div, "Enter your password to continue")!.value).toBe("");
    click(button(div, "Cancel"));
    click(button(div, "Sign out"));
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(svc.seen).toEqual([]);
  });
});

describe("privacy switches", () => {
  const sw = (div: HTMLElement, label: string) =>
    [...div.querySelectorAll<HTMLButtonElement>("[role=switch]")].find(
      (s) => document.getElementById(s.getAttribute("aria-labelledby")!)?.textContent === label,
    )!;
  const on = (el: HTMLElement) => el.getAttribute("aria-checked") === "true";

  it("follow the record only after the service accepted; hide-game is disabled while invisible and keeps its value", async () => {
    let pending = deferred();
    const svc = fakeService(() => pending.promise);
    const { ui, updates } = withUser({ ...ANA, hideGame: true }, (u, update) => <PrivacySwitches user={u} onUserUpdate={update} />);
    const { div } = mount(ui);
    const invisible = () => sw(div, "Invisible mode");
    const hideGame = () => sw(div, "Hide game status");
    expect([on(invisible()), on(hideGame()), hideGame().disabled]).toEqual([false, true, false]);

    click(invisible());
    click(invisible()); // pressed twice quickly: one request
    await settle();
    expect(svc.seen.at(-1)!.body).toEqual({ hidePresence: true });
    expect(svc.seen).toHaveLength(1);
    expect(invisible().getAttribute("aria-busy")).toBe("true");
    expect(on(invisible())).toBe(false);
    pending.resolve({ body: { ok: true } });
    await settle();
    expect(on(invisible())).toBe(true);
    expect([on(hideGame()), hideGame().disabled]).toEqual([true, true]);

    pending = deferred();
    click(invisible());
    await settle();
    expect(svc.seen.at(-1)!.body).toEqual({ hidePresence: false });
    pending.resolve({ status: 500, body: { error: "database is locked" } });
    await settle();
    expect(on(invisible())).toBe(true);
    expect(errors).toContain("privacy update failed: database is locked");
    expect(div.querySelector(".error-line")).toBeNull();

    pending = deferred();
    click(invisible());
    pending.resolve({ body: { ok: true } });
    await settle();
    expect([on(invisible()), on(hideGame()), hideGame().disabled]).toEqual([false, true, false]);
    expect(updates).toEqual([{ hidePresence: true }, { hidePresence: false }]);
  });
});

describe("legal links", () => {
  it("open the service's pages in the default browser; a failure is only logged", async () => {
    window.__HINTO_CONFIG__ = { serviceUrl: "https://svc.example/", version: "1.1.2" };
    let fail = false;
    const calls = fakeHost({
      "opener.open_url": () => {
        if (fail) throw new Error("no browser");
      },
    });
    const { div } = mount(<LegalLinks />);
    click(button(div, "Privacy Policy"));
    click(button(div, "Terms of Service"));
    fail = true;
    click(button(div, "Terms of Service"));
    await settle();
    expect(calls.map((c) => c.args.url)).toEqual([
      "https://svc.example/legal/privacy",
      "https://svc.example/legal/terms",
      "https://svc.example/legal/terms",
    ]);
    expect(errors.some((e) => e.endsWith("failed: no browser"))).toBe(true);
    delete window.__HINTO_CONFIG__;
  });
});
