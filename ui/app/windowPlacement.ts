// Where the overlay window opens and how its last position is remembered.
import { hostWindow } from "../host";
import type { Monitor, PhysicalPosition, PhysicalSize } from "../host/window";
import { readWindowPos, writeWindowPos, type PreferenceStore, type WindowPosition } from "../core/prefs";
import { logError } from "../core/log";

export const POSITION_SAVE_DELAY_MS = 250;
export const EDGE_MARGIN = 20;

export interface PlacementHost {
  setPosition(x: number, y: number): Promise<unknown>;
  /** Every monitor that shows the desktop now. */
  monitors(): Promise<Monitor[]>;
  /** The primary monitor, or null when the desktop names none. */
  primaryMonitor(): Promise<Monitor | null>;
  outerSize(): Promise<PhysicalSize>;
  onMoved(handler: (pos: PhysicalPosition) => void): () => void;
}

export const hostPlacement: PlacementHost = {
  setPosition: (x, y) => hostWindow.setPosition(x, y),
  monitors: () => hostWindow.availableMonitors(),
  primaryMonitor: () => hostWindow.primaryMonitor(),
  outerSize: () => hostWindow.outerSize(),
  onMoved: (h) => hostWindow.onMoved(h),
};

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const usable = (m: Monitor): Box => ({
  x: m.workArea.position.x,
  y: m.workArea.position.y,
  width: m.workArea.size.width,
  height: m.workArea.size.height,
});

const overlap = (a: Box, b: Box) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

/** Moves the box inside the area; a box larger than the area keeps its top-left corner on it. */
function within(pos: PhysicalPosition, size: PhysicalSize, area: Box): PhysicalPosition {
  const clamp = (v: number, lo: number, span: number) => Math.max(lo, Math.min(v, lo + span));
  return {
    x: clamp(pos.x, area.x, Math.max(0, area.width - size.width)),
    y: clamp(pos.y, area.y, Math.max(0, area.height - size.height)),
  };
}

/**
 * Where the window opens: at the stored place when the window would show there on a monitor (the
 * one holding most of it), moved just enough to lie wholly on it; otherwise at the top-right corner
 * of the primary monitor (the first one when none is primary). Null: no monitor is known.
 */
export function chooseWindowPlace(
  stored: WindowPosition | null,
  size: PhysicalSize,
  monitors: Monitor[],
  primary: Monitor | null,
): PhysicalPosition | null {
  if (stored) {
    const box = { ...stored, ...size };
    let best: Monitor | null = null;
    let most = 0;
    for (const m of monitors) {
      const a = overlap(box, usable(m));
      if (a > most) [best, most] = [m, a];
    }
    if (best) return within(stored, size, usable(best));
  }
  const home = primary ?? monitors[0] ?? null;
  if (!home) return null;
  const area = usable(home);
  return within({ x: area.x + area.width - size.width - EDGE_MARGIN, y: area.y + EDGE_MARGIN }, size, area);
}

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

/** Moves the window to its stored place when that is on screen, else to the primary monitor's corner. */
export async function restoreWindowPosition(prefs: PreferenceStore, host: PlacementHost = hostPlacement): Promise<void> {
  const stored = readWindowPos(prefs);
  const [size, monitors, primary] = await Promise.all([host.outerSize(), host.monitors(), host.primaryMonitor()]);
  const place = chooseWindowPlace(stored, size, monitors, primary);
  if (stored && place) {
    try {
      await host.setPosition(place.x, place.y);
      return;
    } catch (e) {
      logError("window setup failed:", e);
    }
  }
  const corner = stored ? chooseWindowPlace(null, size, monitors, primary) : place;
  // No monitor known: the window stays where the window system put it.
  if (corner) await host.setPosition(corner.x, corner.y);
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
