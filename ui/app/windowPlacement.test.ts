import { afterEach, describe, expect, it, vi } from "vitest";
import type { Monitor } from "../host/window";
import { memoryPrefs } from "../core/memoryPrefs";
import {
  chooseWindowPlace,
  createPositionSaver,
  restoreWindowPosition,
  setupWindowPlacement,
  type PlacementHost,
} from "./windowPlacement";

/** A monitor at (x, y); `top` pixels of it taken by a panel (not in the work area). */
const monitor = (width: number, height: number, x = 0, y = 0, top = 0): Monitor => ({
  name: "M",
  size: { width, height },
  position: { x, y },
  scaleFactor: 1,
  workArea: { position: { x, y: y + top }, size: { width, height: height - top } },
});

function fakeHost(opts: { monitors?: Monitor[]; failMove?: boolean } = {}) {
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
    monitors: async () => opts.monitors ?? [monitor(1920, 1080)],
    primaryMonitor: async () => (opts.monitors ?? [monitor(1920, 1080)])[0] ?? null,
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

describe("chooseWindowPlace", () => {
  // A: primary 1920x1080 at the origin; B: 2560x1440 to its right; C: 1280x1024 to its left, 200 lower.
  const A = monitor(1920, 1080);
  const B = monitor(2560, 1440, 1920);
  const C = monitor(1280, 1024, -1280, 200);
  const size = { width: 400, height: 500 };
  it.each<[string, { x: number; y: number } | null, Monitor[], Monitor | null, { x: number; y: number } | null]>([
    ["nothing stored: the primary's top-right corner", null, [A, B], A, { x: 1500, y: 20 }],
    ["nothing stored, primary right of the origin: its own origin counts", null, [A, B], B, { x: 4060, y: 20 }],
    ["no primary named: the first monitor", null, [B, A], null, { x: 4060, y: 20 }],
    ["a panel at the top: the corner sits under it", null, [monitor(1920, 1080, 0, 0, 32)], null, { x: 1500, y: 52 }],
    ["stored wholly on a monitor: kept", { x: 100, y: 100 }, [A, B], A, { x: 100, y: 100 }],
    ["stored on the second monitor: kept", { x: 3000, y: 300 }, [A, B], A, { x: 3000, y: 300 }],
    ["stored across two: onto the one holding most", { x: 1800, y: 100 }, [A, B], A, { x: 1920, y: 100 }],
    ["stored hanging below the bottom: pulled up", { x: 100, y: 900 }, [A], A, { x: 100, y: 580 }],
    ["stored on a monitor with a negative origin: kept on it", { x: -1000, y: 150 }, [A, C], A, { x: -1000, y: 200 }],
    ["stored on no monitor: the primary's corner", { x: -3000, y: 5000 }, [A, B], A, { x: 1500, y: 20 }],
    ["stored on a monitor since removed", { x: 3000, y: 300 }, [A], A, { x: 1500, y: 20 }],
    ["a monitor smaller than the window: its top-left corner", null, [monitor(300, 400, 50, 60)], null, { x: 50, y: 60 }],
    ["no monitor known", { x: 10, y: 10 }, [], null, null],
  ])("%s", (_, stored, monitors, primary, expected) => {
    expect(chooseWindowPlace(stored, size, monitors, primary)).toEqual(expected);
  });
});

describe("restoreWindowPosition", () => {
  it.each([
    ["no stored value", {}, [[1500, 20]]],
    ["a stored place on the monitor", { hinto_window_pos: '{"x":30,"y":40}' }, [[30, 40]]],
    ["a stored place off every monitor", { hinto_window_pos: '{"x":-3000,"y":5000}' }, [[1500, 20]]],
    ["a stored x that is text", { hinto_window_pos: '{"x":"10","y":20}' }, [[1500, 20]]],
    ["a stored value that is not JSON", { hinto_window_pos: "{oops" }, [[1500, 20]]],
  ])("with %s", async (_, stored, expected) => {
    const h = fakeHost();
    await restoreWindowPosition(memoryPrefs(stored), h.host);
    expect(h.moves).toEqual(expected);
  });

  it("leaves the window alone when no monitor is known", async () => {
    const none = fakeHost({ monitors: [] });
    await restoreWindowPosition(memoryPrefs({ hinto_window_pos: '{"x":5,"y":5}' }), none.host);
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
