import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GameInfo } from "../host";
import type { GameRecord } from "./catalogue";
import { DETECT_INTERVAL_MS, startDetectionLoop } from "./detection";

const celeste: GameRecord = { name: "Celeste", slug: "celeste", exe: "Celeste.exe", steamAppId: 504230 };
const info = ({ exe, name, slug }: GameRecord): GameInfo => ({ exe, name, slug });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("detection loop", () => {
  it("polls at once, then every 10,000 ms, sending the whole catalogue", async () => {
    const detect = vi.fn(async () => info(celeste));
    const answers: (GameInfo | null)[] = [];
    const stop = startDetectionLoop([celeste], (g) => answers.push(g), detect);
    expect(detect).toHaveBeenCalledTimes(1);
    expect(detect).toHaveBeenCalledWith([celeste]);
    await vi.advanceTimersByTimeAsync(DETECT_INTERVAL_MS - 1);
    expect(detect).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(detect).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * DETECT_INTERVAL_MS);
    expect(detect).toHaveBeenCalledTimes(4);
    expect(answers).toEqual([info(celeste), info(celeste), info(celeste), info(celeste)]);
    stop();
    await vi.advanceTimersByTimeAsync(5 * DETECT_INTERVAL_MS);
    expect(detect).toHaveBeenCalledTimes(4);
  });

  it("counts a failed poll as no game and logs it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: (GameInfo | null)[] = [];
    const stop = startDetectionLoop([celeste], (g) => answers.push(g), async () => Promise.reject(new Error("argument `games` broken")));
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual([null]);
    expect(error).toHaveBeenCalledWith("detect_game failed: argument `games` broken");
    stop();
  });

  it("applies overlapping answers as they arrive and drops those of a stopped loop", async () => {
    const pending: ((g: GameInfo | null) => void)[] = [];
    const answers: (GameInfo | null)[] = [];
    const stop = startDetectionLoop([celeste], (g) => answers.push(g), () => new Promise((r) => pending.push(r)));
    await vi.advanceTimersByTimeAsync(DETECT_INTERVAL_MS);
    expect(pending).toHaveLength(2); // the first poll is still running when the second starts
    pending[1](null);
    pending[0](info(celeste));
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual([null, info(celeste)]);
    await vi.advanceTimersByTimeAsync(DETECT_INTERVAL_MS);
    stop();
    pending[2](info(celeste));
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
  });

  it("leaves out records the host would refuse, so one bad record cannot hide every game", () => {
    const detect = vi.fn(async () => null);
    const broken = [{ name: "No exe", slug: "x" }, { name: "Num", slug: "n", exe: 5 }] as unknown as GameRecord[];
    startDetectionLoop([...broken, celeste], () => {}, detect)();
    expect(detect).toHaveBeenCalledWith([celeste]);
  });
});
