// The HUD reading: values read off the game's display right before a question, merged into the
// running reading for the detected game.
import type { HudReading } from "../chat/ask";
import { ApiError, logError, serviceRequest } from "../foundation";

export type { HudReading };

/** The running reading with every new value that is neither null nor empty written over it. */
export function mergeHud(current: HudReading | null, incoming: Record<string, unknown>): HudReading {
  const next: HudReading = { ...(current ?? {}) };
  for (const [k, v] of Object.entries(incoming)) if (v !== null && v !== undefined && v !== "") next[k] = v;
  return next;
}

export interface HudScanDeps {
  enabled: () => boolean;
  /** The detected game's name; a history category does not count. */
  detectedGame: () => string | null;
  current: () => HudReading | null;
  set: (h: HudReading) => void;
  capture: () => Promise<string>;
}

/** Reads the HUD once for a question; any failure answers the reading as it was. */
export async function scanHudNow(deps: HudScanDeps): Promise<HudReading | null> {
  const game = deps.detectedGame();
  if (!deps.enabled() || !game) return deps.current();
  try {
    const image = await deps.capture();
    const answer = await serviceRequest("POST /extract-hud", "/extract-hud", { image, gameContext: game });
    const hud = answer?.hud;
    if (!hud || typeof hud !== "object" || Array.isArray(hud)) return deps.current();
    const next = mergeHud(deps.current(), hud as Record<string, unknown>);
    deps.set(next);
    return next;
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 429)) logError("HUD scan failed:", e);
    return deps.current();
  }
}
