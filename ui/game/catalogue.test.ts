import { afterEach, describe, expect, it, vi } from "vitest";
import { PREF } from "../core/prefs";
import { memoryPrefs } from "../core/test-dom";
import { cachedCatalogue, fetchCatalogue, sortCatalogue, supportedGamesOf, type GameRecord } from "./catalogue";

const rec = (name: string | undefined, slug: string, extra: Record<string, unknown> = {}) =>
  ({ name, slug, exe: `${slug}.exe`, ...extra }) as GameRecord;

afterEach(() => vi.restoreAllMocks());

describe("catalogue order and the supported list", () => {
  it("sorts by name with a locale-aware, stable comparison; a missing name sorts as empty", () => {
    const games = [rec("zeta", "z"), rec("Doom", "doom-2016"), rec("éclair", "e"), rec(undefined, "nameless"), rec("Alpha", "a"), rec("Doom", "doom-1993")];
    expect(sortCatalogue(games, "en").map((g) => g.slug)).toEqual(["nameless", "a", "doom-2016", "doom-1993", "e", "z"]);
    expect(games[0].slug).toBe("z"); // the input is not reordered
  });

  it("keeps the first record of each name only in supportedGames", () => {
    const sorted = sortCatalogue([rec("Doom", "doom-2016", { exe: "DOOMx64.exe" }), rec("Celeste", "c"), rec("Doom", "doom-1993")]);
    expect(supportedGamesOf(sorted).map((g) => g.slug)).toEqual(["c", "doom-2016"]);
    expect(sorted).toHaveLength(3);
  });
});

describe("catalogue load", () => {
  it("sorts and stores a non-empty answer, passing unknown fields through", async () => {
    const prefs = memoryPrefs();
    const games = [rec("Hades", "hades", { steamAppId: 1145360, profileSchema: { fields: ["level"] } }), rec("Celeste", "celeste")];
    const list = await fetchCatalogue(prefs, async () => ({ games }));
    expect(list?.map((g) => g.slug)).toEqual(["celeste", "hades"]);
    expect(JSON.parse(prefs.data[PREF.gamesCache])).toEqual([games[1], games[0]]);
    expect(cachedCatalogue(prefs)).toEqual(list);
  });

  it("keeps the stored copy on an empty answer, a missing member, or a failure", async () => {
    const stored = JSON.stringify([rec("Celeste", "celeste")]);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const answer of [async () => ({ games: [] }), async () => ({}), async () => null, async () => Promise.reject(new Error("offline"))]) {
      const prefs = memoryPrefs({ [PREF.gamesCache]: stored });
      expect(await fetchCatalogue(prefs, answer)).toBeNull();
      expect(prefs.data[PREF.gamesCache]).toBe(stored);
    }
    expect(error.mock.calls.map((c) => c[0])).toEqual(["fetch games failed: offline"]);
  });

  it("reads a missing or corrupt stored copy as empty", () => {
    expect(cachedCatalogue(memoryPrefs())).toEqual([]);
    expect(cachedCatalogue(memoryPrefs({ [PREF.gamesCache]: "[{\"name\":" }))).toEqual([]);
    expect(cachedCatalogue(memoryPrefs({ [PREF.gamesCache]: "{\"name\":\"x\"}" }))).toEqual([]);
  });
});
