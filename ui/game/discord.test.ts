import { afterEach, describe, expect, it, vi } from "vitest";
import { BROWSING, discordActivity, DiscordPresence, JUST_STARTED, stateTextFor } from "./discord";

afterEach(() => vi.restoreAllMocks());

describe("Discord status texts", () => {
  it("builds the state from class, level and difficulty of the game's profile", () => {
    const profiles = [
      { game: "Hades", className: "Zagreus", level: "", difficulty: "Heat 8", notes: "x" },
      { game: "Celeste", className: "", level: "", difficulty: "" },
      { game: "Elden Ring", className: "Samurai", level: "120", difficulty: "NG+2", party: "Blaidd" },
      { game: "Diablo IV", level: "  " },
    ];
    const cases: [string, string][] = [
      ["Hades", "Zagreus · Heat 8"],
      ["Celeste", JUST_STARTED],
      ["Elden Ring", "Samurai · 120 · NG+2"],
      ["Diablo IV", JUST_STARTED],
      ["Hollow Knight", JUST_STARTED],
    ];
    for (const [game, want] of cases) expect(stateTextFor(profiles, game), game).toBe(want);
    expect(stateTextFor(undefined, "Hades")).toBe(JUST_STARTED);
    expect(discordActivity("Hades", profiles)).toEqual({ details: "Hades", stateText: "Zagreus · Heat 8" });
    expect(discordActivity(null, profiles)).toEqual({ details: BROWSING, stateText: null });
  });
});

describe("Discord presence link", () => {
  it("opens the link on first use, retries a failed open at the next update, and logs at debug level", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const calls: string[] = [];
    let discordRunning = false;
    let setFails = false;
    const presence = new DiscordPresence("1234567890123456789", {
      rpcInit: async (id) => {
        calls.push(`init ${id}`);
        if (!discordRunning) throw new Error("Couldn't connect to the Discord IPC socket");
      },
      rpcSet: async (d, s) => {
        calls.push(`set ${d} / ${s}`);
        if (setFails) throw new Error("Broken pipe");
      },
    });
    await presence.update({ details: "Hades", stateText: JUST_STARTED });
    expect(calls).toEqual(["init 1234567890123456789"]);
    discordRunning = true;
    await presence.update({ details: "Hades", stateText: JUST_STARTED });
    setFails = true;
    await presence.update({ details: BROWSING, stateText: null });
    expect(calls).toEqual([
      "init 1234567890123456789",
      "init 1234567890123456789",
      "set Hades / Just started",
      "set Browsing AI chat / null",
    ]);
    expect(debug.mock.calls.map((c) => c[0])).toEqual([
      "Discord RPC init skipped: Couldn't connect to the Discord IPC socket",
      "Discord RPC set failed: Broken pipe",
    ]);
  });

  it("sends updates in the order they were made", async () => {
    const sent: string[] = [];
    let release!: () => void;
    const slowInit = new Promise<void>((r) => (release = r));
    const presence = new DiscordPresence("1", { rpcInit: () => slowInit, rpcSet: async (d) => void sent.push(String(d)) });
    const a = presence.update({ details: "A", stateText: null });
    const b = presence.update({ details: "B", stateText: null });
    release();
    await Promise.all([a, b]);
    expect(sent).toEqual(["A", "B"]);
  });
});
