// The game context as the root uses it: the real ui/host commands over a fake bridge, the real
// service client over a fake fetch, fake timers for the 10 s loop.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setApiContext } from "../core/api";
import { catalog, LANGUAGES } from "../core/i18n/catalog";
import { Localizer } from "../core/i18n/localizer";
import { LocalizerProvider } from "../core/i18n/react";
import { PREF, type PreferenceStore } from "../core/prefs";
import { memoryPrefs } from "../core/test-dom";
import type { GameInfo } from "../host";
import { installFakeHost } from "../host/testing";
import type { GameRecord } from "./catalogue";
import { PlayingBar } from "./PlayingBar";
import { useGameContext, type GameContext, type GameContextOptions } from "./useGameContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const hades: GameRecord = { name: "Hades", slug: "hades", exe: "Hades.exe", steamAppId: 1145360 };
const celeste: GameRecord = { name: "Celeste", slug: "celeste", exe: "Celeste.exe" };
const info = ({ exe, name, slug }: GameRecord): GameInfo => ({ exe, name, slug });

let running: GameInfo | null;
let calls: { cmd: string; args: Record<string, unknown> }[];
let gamesAnswer: () => Promise<Response>;
let root: Root | null;
let latest: GameContext;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  running = null;
  calls = [];
  gamesAnswer = async () => new Response(JSON.stringify({ games: [hades, celeste] }), { status: 200 });
  calls = installFakeHost({
    // A fresh object per answer, as the real bridge delivers.
    detect_game: () => running && { ...running },
    rpc_init: () => null,
    rpc_set: () => null,
  }).calls;
  setApiContext({ baseUrl: () => "http://service.test", fetch: () => gamesAnswer() });
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  setApiContext({});
  vi.useRealTimers();
  vi.restoreAllMocks();
});

type Props = Omit<GameContextOptions, "prefs"> & { hud?: { level?: string; location?: string } };

function Harness({ prefs, hud, ...opts }: Props & { prefs: PreferenceStore }) {
  latest = useGameContext({ prefs, discordClientId: "1234567890123456789", ...opts });
  return <PlayingBar game={opts.signedIn ? latest.detectedGame : null} hud={hud} />;
}

function mount(prefs: PreferenceStore, props: Props) {
  const div = document.createElement("div");
  document.body.append(div);
  root = createRoot(div);
  const l = new Localizer({ tables: catalog, languages: LANGUAGES });
  const render = (p: Props) =>
    act(() =>
      root!.render(
        <LocalizerProvider localizer={l}>
          <Harness prefs={prefs} {...p} />
        </LocalizerProvider>,
      ),
    );
  render(props);
  return { div, render };
}

const detectCalls = () => calls.filter((c) => c.cmd === "detect_game");
const discordCalls = () => calls.filter((c) => c.cmd.startsWith("rpc_")).map((c) => [c.cmd, c.args]);

describe("game context in the root", () => {
  it("detects a game within one poll, shows and drops the bar, and follows with the Discord status", async () => {
    const onGameGone = vi.fn();
    const onGameChange = vi.fn();
    const base = { signedIn: true, activeCategoryGame: null, profiles: [{ game: "Hades", className: "Zagreus", level: "", difficulty: "Heat 8" }], onGameGone, onGameChange };
    const { div, render } = mount(memoryPrefs({ [PREF.gamesCache]: JSON.stringify([hades]) }), base);
    // The stored catalogue is polled at once, before the service answers.
    expect(detectCalls()[0].args).toEqual({ games: [hades] });
    await act(() => vi.advanceTimersByTimeAsync(0));
    // The service's list replaced it (sorted), and the loop restarted with an immediate poll.
    expect(latest.catalogue.map((g) => g.slug)).toEqual(["celeste", "hades"]);
    expect(detectCalls()).toHaveLength(2);
    expect(detectCalls()[1].args).toEqual({ games: [celeste, hades] });
    expect(div.textContent).toBe("");
    expect(discordCalls()).toEqual([
      ["rpc_init", { clientId: "1234567890123456789" }],
      ["rpc_set", { details: "Browsing AI chat", stateText: null }],
    ]);

    running = info(hades);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(div.textContent).toBe("Playing:Hades");
    expect(latest.gameContext).toBe("Hades");
    expect(onGameChange).toHaveBeenLastCalledWith("Hades");
    expect(discordCalls().at(-1)).toEqual(["rpc_set", { details: "Hades", stateText: "Zagreus · Heat 8" }]);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(discordCalls().filter(([c]) => c === "rpc_set")).toHaveLength(3); // re-sent after every poll that finds a game
    expect(onGameChange).toHaveBeenCalledTimes(1);

    // A history category takes over questions and Discord; the bar still names the running game.
    render({ ...base, activeCategoryGame: "Celeste", hud: { level: "12", location: "Asphodel" } });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(div.textContent).toBe("Playing:Hades· Lv 12· Asphodel");
    expect(div.querySelector(".playing-location")?.getAttribute("title")).toBe("Asphodel");
    expect(latest.gameContext).toBe("Celeste");
    expect(discordCalls().at(-1)).toEqual(["rpc_set", { details: "Celeste", stateText: "Just started" }]);
    render(base);

    running = null;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(div.textContent).toBe("");
    expect(onGameGone).toHaveBeenCalledTimes(1);
    expect(onGameChange).toHaveBeenLastCalledWith(null);
    expect(discordCalls().at(-1)).toEqual(["rpc_set", { details: "Browsing AI chat", stateText: null }]);
    expect(discordCalls().filter(([c]) => c === "rpc_init")).toHaveLength(1);

    // Signing out stops the loop.
    const before = detectCalls().length;
    render({ ...base, signedIn: false });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(detectCalls()).toHaveLength(before);
  });

  it("never polls while signed out or with no catalogue at all", async () => {
    mount(memoryPrefs(), { signedIn: false, activeCategoryGame: null, profiles: [] });
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(detectCalls()).toHaveLength(0);
    expect(discordCalls()).toEqual([]);
    act(() => root!.unmount());

    // First launch without network: empty catalogue, signed in, still no poll.
    vi.spyOn(console, "error").mockImplementation(() => {});
    gamesAnswer = async () => Promise.reject(new TypeError("Failed to fetch"));
    const second = mount(memoryPrefs(), { signedIn: true, activeCategoryGame: null, profiles: [] });
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(detectCalls()).toHaveLength(0);
    expect(latest.supportedGames).toEqual([]);
    expect(second.div.textContent).toBe("");
    expect(console.error).toHaveBeenCalledWith("fetch games failed: Failed to fetch");
  });
});
