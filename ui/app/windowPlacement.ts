// Where the overlay window opens and how its last position is remembered.
import { hostWindow } from "../host";
import type { Monitor, PhysicalPosition, PhysicalSize } from "../host/window";
import { readWindowPos, writeWindowPos, type PreferenceStore, type WindowPosition } from "../core/prefs";
import { logError } from "../core/log";

export const POSITION_SAVE_DELAY_MS = 250;
export const EDGE_MARGIN = 20;

export interface PlacementHost {
  setPosition(x: number, y: number): Promise<unknown>;
  currentMonitor(): Promise<Monitor | null>;
  outerSize(): Promise<PhysicalSize>;
  onMoved(handler: (pos: PhysicalPosition) => void): () => void;
}

export const hostPlacement: PlacementHost = {
  setPosition: (x, y) => hostWindow.setPosition(x, y),
  currentMonitor: () => hostWindow.currentMonitor(),
  outerSize: () => hostWindow.outerSize(),
  onMoved: (h) => hostWindow.onMoved(h),
};

/** Stores only the last of a burst of moves, `delay` ms after the last one. */
export function createPositionSaver(write: (pos: WindowPosition) => void, delay = POSITION_SAVE_DELAY_MS) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: WindowPosition | null = null;
  return {
    moved(pos: WindowPosition) {
      last = { x: pos.x, y: pos.y };
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (last) write(last);
      }, delay);
    },
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

/** Moves the window to its stored place, else to the main monitor's top-right corner. */
export async function restoreWindowPosition(prefs: PreferenceStore, host: PlacementHost = hostPlacement): Promise<void> {
  const stored = readWindowPos(prefs);
  if (stored) {
    try {
      await host.setPosition(stored.x, stored.y);
      return;
    } catch (e) {
      logError("window setup failed:", e);
    }
  }
  const monitor = await host.currentMonitor();
  if (!monitor) return;
  const size = await host.outerSize();
  // Desktop coordinates without the monitor's own origin, as the window has always been placed.
  await host.setPosition(monitor.size.width - size.width - EDGE_MARGIN, EDGE_MARGIN);
}

/** Restores the position, then watches moves; returns the release of the watch. */
export function setupWindowPlacement(prefs: PreferenceStore, host: PlacementHost = hostPlacement): () => void {
  let stopped = false;
  const saver = createPositionSaver((pos) => writeWindowPos(prefs, pos));
  let unlisten: (() => void) | null = null;
  restoreWindowPosition(prefs, host)
    .catch((e) => logError("window setup failed:", e))
    .then(() => {
      if (stopped) return;
      try {
        unlisten = host.onMoved((pos) => saver.moved(pos));
      } catch (e) {
        logError("window setup failed:", e);
      }
    });
  return () => {
    stopped = true;
    unlisten?.();
    saver.dispose();
  };
}
