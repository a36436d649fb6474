import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { PlayingBar } from "../../game";
import { fakeHost, loopbackService, mount, unmountAll, until } from "../test-support";
import { forgetEngineStates } from "../engines";
import { HudRow } from "./HudSettings";
import { mergeHud, scanHudNow, type HudReading } from "./reading";
import { useHudReading } from "./useHudReading";

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => service.reset());
afterEach(unmountAll);

function deps(over: Partial<Parameters<typeof scanHudNow>[0]> = {}) {
  let current: HudReading | null = { level: 10, location: "Limgrave", class: "Samurai" };
  const capture = vi.fn(async () => "data:image/jpeg;base64,AAAA");
  return {
    get current() {
      return current;
    },
    capture,
    d: {
      enabled: () => true,
      detectedGame: () => "Elden Ring",
      current: () => current,
      set: (h: HudReading) => (current = h),
      capture,
      ...over,
    },
  };
}

describe("scanHudNow", () => {
  it("merges the new values name by name; empty and null values keep the old ones", async () => {
    fakeHost();
    service.json("POST /extract-hud", { hud: { level: 12, location: "", quest: null, weather: "rain" } });
    const s = deps();
    const answer = await scanHudNow(s.d);
    expect(answer).toEqual({ level: 12, location: "Limgrave", class: "Samurai", weather: "rain" });
    expect(s.current).toEqual(answer);
    expect(service.requests[0].body).toEqual({ image: "data:image/jpeg;base64,AAAA", gameContext: "Elden Ring" });
    expect(service.requests[0].auth).toBe("Bearer tok");
  });

  it.each([
    ["no hud in the answer", 200, {}, false],
    ["a failed request (logged)", 500, { error: "boom" }, true],
    ["a quota refusal (silent)", 429, { error: "limit", used: 3, limit: 3 }, false],
  ])("%s leaves the reading as it was", async (_n, status, body, logged) => {
    fakeHost();
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    service.json("POST /extract-hud", body, status);
    const s = deps();
    const before = s.current;
    expect(await scanHudNow(s.d)).toBe(before);
    expect(log.mock.calls.some((c) => String(c[0]).startsWith("HUD scan failed:"))).toBe(logged);
    log.mockRestore();
  });

  it("takes no screenshot when the reader is off or only a history category is active", async () => {
    for (const over of [{ enabled: () => false }, { detectedGame: () => null }]) {
      const s = deps(over);
      expect(await scanHudNow(s.d)).toEqual({ level: 10, location: "Limgrave", class: "Samurai" });
      expect(s.capture).not.toHaveBeenCalled();
    }
    expect(service.requests).toEqual([]);
  });

  it("mergeHud starts from nothing", () => {
    expect(mergeHud(null, { level: 0, location: "" })).toEqual({ level: 0 });
  });
});

describe("the reading in the Playing bar", () => {
  function Root(p: { on: boolean; game: string | null; scan: { fn?: () => Promise<unknown> } }) {
    const { hud, scanHudNow: scan } = useHudReading(p.on, p.game);
    p.scan.fn = scan;
    return <PlayingBar game={p.game ? { name: p.game, exe: "x.exe", slug: "x" } : null} hud={hud} />;
  }

  it("shows level and location after a scan, nothing for a quest alone, and clears when switched off or the game goes", async () => {
    const host = fakeHost({ capture_screen_silent: () => "data:image/jpeg;base64,AAAA" });
    service.json("POST /extract-hud", { hud: { quest: "Find the key" } });
    const scan: { fn?: () => Promise<unknown> } = {};
    const v = mount(<Root on={true} game="Elden Ring" scan={scan} />);
    const bar = () => v.div.querySelector(".playing-bar")?.textContent ?? "";
    await act(async () => void (await scan.fn!()));
    expect(bar()).toMatch(/Elden Ring$/);

    service.json("POST /extract-hud", { hud: { level: 12, location: "Stormveil Castle and beyond" } });
    await act(async () => void (await scan.fn!()));
    expect(bar()).toMatch(/Elden Ring· Lv 12· Stormveil Castle and beyond$/);
    expect(v.div.querySelector(".playing-location")?.getAttribute("title")).toBe("Stormveil Castle and beyond");
    expect(host.calls.filter((c) => c.cmd === "capture_screen_silent").length).toBe(2);

    v.rerender(<Root on={true} game="Hades" scan={scan} />);
    expect(bar()).toContain("· Lv 12");
    v.rerender(<Root on={false} game="Hades" scan={scan} />);
    expect(bar()).not.toContain("Lv");

    v.rerender(<Root on={true} game="Hades" scan={scan} />);
    await act(async () => void (await scan.fn!()));
    expect(bar()).toContain("· Lv 12");
    v.rerender(<Root on={true} game={null} scan={scan} />);
    v.rerender(<Root on={true} game="Hades" scan={scan} />);
    expect(bar()).toMatch(/Hades$/);
  });
});

describe("engine availability", () => {
  it("the settings say when this server has no HUD reader or voice, and nothing when it has them", async () => {
    const { TtsRows } = await import("../speech/SpeechSettings");
    const { BargeInRow } = await import("../voice/VoiceSettings");
    const rows = () => (
      <>
        <HudRow hudEnabled={true} onHudChange={() => undefined} />
        <TtsRows ttsEnabled={true} ttsVolume={1} onTtsChange={() => undefined} onTtsVolumeChange={() => undefined} />
        <BargeInRow checked={false} onChange={() => undefined} />
      </>
    );
    service.json("GET /health", {
      status: "ok",
      engines: { hud: { state: "unavailable" }, speech: { state: "unavailable" }, transcription: { state: "unavailable" } },
    });
    forgetEngineStates();
    const off = mount(rows());
    await until(() => off.div.textContent!.includes("HUD reading is not available on this server."), "HUD note");
    expect(off.div.textContent).toContain("Read-aloud is not available on this server.");
    expect(off.div.textContent).toContain("Voice input is not available on this server.");
    unmountAll();

    service.json("GET /health", {
      status: "ok",
      engines: { hud: { state: "ready" }, speech: { state: "ready" }, transcription: { state: "starting" } },
    });
    forgetEngineStates();
    const on = mount(rows());
    await until(() => service.requests.filter((r) => r.path === "/health").length === 2, "asked again");
    await act(async () => {});
    expect(on.div.textContent).not.toContain("not available");
    forgetEngineStates();
  });
});
