import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../core/api";
import { byText, click, fakeService, mount, settle, type, unmountAll, type Answer, testProfile, testUser } from "../core/testkit";
import type { UserRecord } from "../core/types";
import type { GameRecord } from "./catalogue";
import { GameProfiles } from "./GameProfiles";
import { steamAppIdOf } from "./gameRequest";
import { GameRequestForm } from "./GameRequestForm";
import { fieldsFor, summaryOf, emptyProfile } from "./profiles";
import { accountScanError, coverUrls, localScanError, matchOwned } from "./steamLibrary";

const t = (k: string) => `<${k}>`;
const game = (name: string, slug: string, steamAppId?: number | string, profileSchema?: unknown): GameRecord => ({
  name,
  slug,
  exe: `${slug}.exe`,
  ...(steamAppId !== undefined ? { steamAppId } : {}),
  ...(profileSchema !== undefined ? { profileSchema } : {}),
});

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => undefined));
afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

describe("Steam matching and failures", () => {
  it("matches ids of either type, keeps catalogue order, one card per slug, never a game without id", () => {
    const games = [
      game("Alpha", "alpha", "620"),
      game("Beta", "beta", 440),
      game("Beta Deluxe", "beta", 440),
      game("Gamma", "gamma"),
      game("Delta", "delta", ""),
      game("Epsilon", "eps", 10),
    ];
    expect(matchOwned([440, "620", "10", ""], games).map((g) => g.name)).toEqual(["Alpha", "Beta", "Epsilon"]);
    expect(matchOwned([], games)).toEqual([]);
  });

  it("maps failures to the view's texts", () => {
    expect(localScanError("Steam not found", t)).toBe("<settings.steam_not_found>");
    expect(localScanError(new Error("Steam NOT FOUND"), t)).toBe("<settings.steam_not_found>");
    expect(localScanError("read libraryfolders.vdf: Permission denied", t)).toBe("read libraryfolders.vdf: Permission denied");
    const cases: [ApiError, string][] = [
      [new ApiError("profile_private", 403, { error: "profile_private" }), "<settings.steam_private>"],
      [new ApiError("x", 400, { error: "profile_private" }), "<settings.steam_private>"],
      [new ApiError("steam_id_not_found", 404, { error: "steam_id_not_found" }), "<settings.steam_id_invalid>"],
      [new ApiError("not authenticated", 401, null), "<err.session>"],
      [new ApiError("No key configured.", 503, { error: "No key configured." }), "<settings.steam_account_unavailable>"],
    ];
    for (const [e, want] of cases) expect(accountScanError(e, t)).toBe(want);
  });

  it("tries the five store images in order", () => {
    expect(coverUrls(620, "https://img.test")).toEqual([
      "https://img.test/steam/apps/620/library_600x900.jpg",
      "https://img.test/steam/apps/620/library_600x900_2x.jpg",
      "https://img.test/steam/apps/620/header.jpg",
      "https://img.test/steam/apps/620/capsule_616x353.jpg",
      "https://img.test/steam/apps/620/capsule_467x181.jpg",
    ]);
  });
});

const ANA: UserRecord = testUser({ id: "u1", email: "ana@example.com", displayName: "Ana" });
const GAMES = [
  game("Baldur's Gate 3", "bg3", 1086940, {
    fields: ["className", "notes", "bogus"],
    labels: { className: "Origin", notes: "ignored" },
    placeholders: { notes: "Act 2, Moonrise" },
  }),
  game("Celeste", "celeste", 504230),
];

function profilesSection(user: UserRecord, games = GAMES) {
  const updates: Partial<UserRecord>[] = [];
  function Root() {
    const [u, setU] = useState(user);
    return (
      <GameProfiles
        user={u}
        supportedGames={games}
        onUserUpdate={(p) => {
          updates.push(p);
          setU((cur) => ({ ...cur, ...p }));
        }}
      />
    );
  }
  return { ...mount(<Root />), updates };
}
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const button = (root: ParentNode, text: string) => byText(root, "button", text) as HTMLButtonElement | null;

describe("game profiles", () => {
  it("builds the editor from the schema and sends every member, the hidden ones unchanged", async () => {
    const stored = testProfile({ game: "Baldur's Gate 3", level: "7", party: "Karlach", difficulty: "Tactician" });
    const svc = fakeService((req) => ({ body: { playthroughProfiles: [req.body] } }));
    const { div, updates } = profilesSection({ ...ANA, playthroughProfiles: [stored] });
    expect(div.querySelector(".gp-summary")?.textContent).toBe("Level 7 · Tactician");
    click(div.querySelector(".gp-open"));
    const labels = [...dialog()!.querySelectorAll("label")].map((l) => l.firstChild?.textContent);
    expect(labels).toEqual(["Origin", "Notes"]);
    const notes = dialog()!.querySelector("textarea")!;
    expect(notes.placeholder).toBe("Act 2, Moonrise");
    type(dialog()!.querySelector("input"), "Wizard");
    type(notes, "x".repeat(1500));
    expect(notes.value).toHaveLength(1000);
    expect(dialog()!.querySelector(".gp-count")?.textContent).toBe("1000/1000");
    click(button(dialog()!, "Save"));
    await settle();
    expect(svc.seen[0]).toMatchObject({ method: "POST", path: "/me/profile", auth: "Bearer tok" });
    expect(svc.seen[0].body).toEqual({ ...stored, className: "Wizard", notes: "x".repeat(1000) });
    expect(dialog()).toBeNull();
    expect(updates).toHaveLength(1);
    expect(div.querySelector(".gp-summary")?.textContent).toBe("Wizard · Level 7 · Tactician");
  });

  it("a failed save keeps the editor and the input; a delete frees the game for the picker", async () => {
    let answer: Answer = { status: 400, body: { error: "Level must be at most 30 characters." } };
    const svc = fakeService(() => answer);
    const { div } = profilesSection({ ...ANA, playthroughProfiles: [testProfile({ game: "Celeste", level: "3" })] });
    click(button(div, "+ Add profile"));
    expect([...dialog()!.querySelectorAll(".gp-pick")].map((b) => b.textContent)).toEqual(["Baldur's Gate 3"]);
    click(button(dialog()!, "Baldur's Gate 3"));
    type(dialog()!.querySelector("input"), "Bard");
    click(button(dialog()!, "Save"));
    await settle();
    expect(dialog()?.querySelector(".error-line")?.textContent).toBe("Level must be at most 30 characters.");
    expect(dialog()!.querySelector("input")!.value).toBe("Bard");
    click(button(dialog()!, "Cancel"));

    answer = { body: { playthroughProfiles: [{ game: "Baldur's Gate 3" }] } };
    click(div.querySelector('button[title="Delete profile"]'));
    await settle();
    expect(svc.seen.at(-1)).toMatchObject({ method: "DELETE", path: "/me/profile?game=Celeste" });
    click(button(div, "+ Add profile"));
    expect([...dialog()!.querySelectorAll(".gp-pick")].map((b) => b.textContent)).toEqual(["Celeste"]);
  });

  it("offers no add button once every game has a profile, and says so when there are none", () => {
    fakeService(() => ({}));
    const full = profilesSection({ ...ANA, playthroughProfiles: [testProfile({ game: "Celeste" }), testProfile({ game: "Baldur's Gate 3" })] });
    expect(button(full.div, "+ Add profile")).toBeNull();
    expect(full.div.querySelector(".gp-summary")).toBeNull();
    const none = profilesSection(ANA);
    expect(none.div.textContent).toContain("No profiles yet. Pick a game and save your build.");
  });

  it("default schema and summaries", () => {
    expect(fieldsFor("Unknown", GAMES).map((f) => f.field)).toEqual(["className", "level", "party", "difficulty", "notes"]);
    expect(summaryOf({ ...emptyProfile("g"), level: "11" })).toBe("Level 11");
  });
});

describe("game requests", () => {
  it("finds the Steam id in a store address or a bare id, and none in two digits", () => {
    const cases: [string, string | undefined][] = [
      ["https://store.steampowered.com/app/1086940/Baldurs_Gate_3/", "1086940"],
      ["  620 ", "620"],
      ["42", undefined],
      ["", undefined],
    ];
    for (const [field, want] of cases) expect(steamAppIdOf(field), field).toBe(want);
  });

  it("sends, shows thanks with the count above 1, clears on typing; a limit keeps the fields", async () => {
    let answer: Answer = { body: { ok: true, duplicate: false, count: 5 } };
    const svc = fakeService(() => answer);
    const { div } = mount(<GameRequestForm />);
    const name = div.querySelector<HTMLInputElement>('input[aria-label="Game name"]')!;
    const steam = div.querySelector<HTMLInputElement>('input[aria-label="Steam URL or App ID (optional)"]')!;
    expect(button(div, "Request")!.disabled).toBe(true);
    type(name, "  Hollow Knight  ");
    type(steam, "store.steampowered.com/app/367520/");
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(svc.seen[0].body).toEqual({ name: "Hollow Knight", steamAppId: "367520", lang: "en" });
    expect(div.querySelector(".success-line")?.textContent).toBe("Thanks — your request was sent. 5 people want it too.");
    expect(name.value).toBe("");
    type(name, "H");
    expect(div.querySelector(".success-line")).toBeNull();

    answer = { body: { duplicate: true, count: 1 } };
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(div.querySelector(".success-line")?.textContent).toBe("You already requested this.");
    expect(svc.seen[1].body).toEqual({ name: "H", lang: "en" });

    answer = { status: 429, body: { error: "Daily request limit reached — try again tomorrow.", used: 10, limit: 10 } };
    type(name, "Tunic");
    type(steam, "12");
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(div.querySelector(".error-line")?.textContent).toBe("Enter a Steam store address or an App ID (3 digits or more), or leave the field empty.");
    expect(svc.seen).toHaveLength(2);
    type(steam, "");
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(div.querySelector(".error-line")?.textContent).toBe("Daily request limit reached — try again tomorrow.");
    expect([name.value, steam.value]).toEqual(["Tunic", ""]);
  });

  it("a refused submit takes the last thanks away; the Steam field takes ids and store addresses only", async () => {
    const svc = fakeService(() => ({ body: { ok: true, duplicate: false, count: 1 } }));
    const { div } = mount(<GameRequestForm />);
    const name = div.querySelector<HTMLInputElement>('input[aria-label="Game name"]')!;
    const steam = div.querySelector<HTMLInputElement>('input[aria-label="Steam URL or App ID (optional)"]')!;
    type(name, "Tunic");
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(div.querySelector(".success-line")?.textContent).toBe("Thanks — your request was sent.");
    type(steam, "553420");
    act(() => div.querySelector("form")!.requestSubmit());
    await settle();
    expect(div.querySelector(".success-line")).toBeNull();
    expect(div.querySelector(".error-line")?.textContent).toBe("Enter the game's name.");
    expect(svc.seen).toHaveLength(1);
    for (const [field, ok] of [
      ["", true],
      ["553420", true],
      ["https://store.steampowered.com/app/553420/TUNIC/", true],
      ["steamcommunity.com/app/553420", true],
      ["tunic", false],
      ["12", false],
      ["https://example.com/app/553420", false],
    ] as const) {
      type(steam, field);
      expect(steam.getAttribute("aria-invalid"), field).toBe(String(!ok));
    }
  });
});
