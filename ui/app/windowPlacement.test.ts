import { afterEach, describe, expect, it, vi } from "vitest";
import type { Monitor } from "../host/window";
import { memoryPrefs } from "../core/memoryPrefs";
import { createPositionSaver, restoreWindowPosition, setupWindowPlacement, type PlacementHost } from "./windowPlacement";

const monitor = (width: number, height: number, x = 0): Monitor => ({
  name: "M",
  size: { width, height },
  position: { x, y: 0 },
  scaleFactor: 1,
  workArea: { position: { x, y: 0 }, size: { width, height } },
});

function fakeHost(opts: { monitor?: Monitor | null; failMove?: boolean } = {}) {
  const moves: [number, number][] = [];
  let movedHandler: ((p: { x: number; y: number }) => void) | null = null;
  const host: PlacementHost = {
    async setPosition(x, y) {
      if (opts.failMove && moves.length === 0) {
        moves.push([NaN, NaN]);
        throw new Error("move failed");
      }
      moves.push([x, y]);
    },
    currentMonitor: async () => (opts.monitor === undefined ? monitor(1920, 1080) : opts.monitor),
    outerSize: async () => ({ width: 400, height: 500 }),
    onMoved: (h) => {
      movedHandler = h;
      return () => (movedHandler = null);
    },
  };
  return { host, moves, move: (x: number, y: number) => movedHandler?.({ x, y }), watching: () => !!movedHandler };
}

afterEach(() => vi.useRealTimers());

describe("position saver", () => {
  it("stores only the last position, 250 ms after the last move", () => {
    vi.useFakeTimers();
    const writes: unknown[] = [];
    const saver = createPositionSaver((p) => writes.push(p));
    saver.moved({ x: 1, y: 1 });
    vi.advanceTimersByTime(200);
    saver.moved({ x: 2, y: 2 });
    vi.advanceTimersByTime(249);
    saver.moved({ x: 3, y: 3 });
    vi.advanceTimersByTime(249);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes).toEqual([{ x: 3, y: 3 }]);
    saver.moved({ x: 4, y: 4 });
    saver.dispose();
    vi.advanceTimersByTime(1000);
    expect(writes).toHaveLength(1);
  });
});

describe("restoreWindowPosition", () => {
  it.each([
    ["no stored value", {}, [[1500, 20]]],
    ["a stored place, even off every monitor", { hinto_window_pos: '{"x":-3000,"y":5000}' }, [[-3000, 5000]]],
    ["a stored x that is text", { hinto_window_pos: '{"x":"10","y":20}' }, [[1500, 20]]],
    ["a stored value that is not JSON", { hinto_window_pos: "{oops" }, [[1500, 20]]],
  ])("with %s", async (_, stored, expected) => {
    const h = fakeHost();
    await restoreWindowPosition(memoryPrefs(stored), h.host);
    expect(h.moves).toEqual(expected);
  });

  it("ignores the monitor's own origin and leaves the window alone without a monitor", async () => {
    const second = fakeHost({ monitor: monitor(2560, 1440, 1920) });
    await restoreWindowPosition(memoryPrefs(), second.host);
    expect(second.moves).toEqual([[2140, 20]]);
    const none = fakeHost({ monitor: null });
    await restoreWindowPosition(memoryPrefs(), none.host);
    expect(none.moves).toEqual([]);
  });

  it("falls back to the corner when moving to the stored place fails", async () => {
    const h = fakeHost({ failMove: true });
    await restoreWindowPosition(memoryPrefs({ hinto_window_pos: '{"x":5,"y":5}' }), h.host);
    expect(h.moves.at(-1)).toEqual([1500, 20]);
  });
});

describe("setupWindowPlacement", () => {
  it("watches moves after placing the window and stores the last one", async () => {
    vi.useFakeTimers();
    const h = fakeHost();
    const m = memoryPrefs();
    const stop = setupWindowPlacement(m, h.host);
    await vi.waitFor(() => expect(h.watching()).toBe(true));
    h.move(10, 20);
    h.move(30, 40);
    vi.advanceTimersByTime(250);
    expect(JSON.parse(m.data.hinto_window_pos)).toEqual({ x: 30, y: 40 });
    stop();
    expect(h.watching()).toBe(false);
  });
});
