// The game catalogue: the stored copy at start, replaced once per run by the service's list.
import { serviceRequest } from "../core/api";
import { logError, logWarn } from "../core/log";
import { PREF, readGamesCache, type PreferenceStore } from "../core/prefs";

/** One catalogue entry as the service sends it; unknown fields pass through untouched. */
export interface GameRecord {
  name: string;
  slug: string;
  exe: string;
  steamAppId?: number | string;
  profileSchema?: unknown;
  [field: string]: unknown;
}

const nameOf = (g: GameRecord) => (typeof g.name === "string" ? g.name : "");

/** Sorted by name with a locale-aware comparison; equal names keep their order (stable sort). */
export function sortCatalogue(games: readonly GameRecord[], locale?: string): GameRecord[] {
  const collator = new Intl.Collator(locale);
  return [...games].sort((a, b) => collator.compare(nameOf(a), nameOf(b)));
}

/** The catalogue without records whose name already occurred: the list offered to the player. */
export function supportedGamesOf(catalogue: readonly GameRecord[]): GameRecord[] {
  const seen = new Set<string>();
  return catalogue.filter((g) => {
    const n = nameOf(g);
    if (seen.has(n)) return false;
    seen.add(n);
    return true;
  });
}

/** The stored copy; missing or corrupt reads as empty. */
export function cachedCatalogue(prefs: PreferenceStore): GameRecord[] {
  return readGamesCache<GameRecord>(prefs);
}

export type GamesRequest = () => Promise<{ games?: unknown } | null>;
const requestGames: GamesRequest = () => serviceRequest("GET /games", "/games", undefined, false);

/**
 * Asks the service for the catalogue. A non-empty answer is sorted, stored and returned; an empty
 * answer or a failure returns null and leaves the stored copy alone.
 */
export async function fetchCatalogue(prefs: PreferenceStore, request: GamesRequest = requestGames): Promise<GameRecord[] | null> {
  let answer: { games?: unknown } | null;
  try {
    answer = await request();
  } catch (e) {
    logError("fetch games failed:", e);
    return null;
  }
  const list = Array.isArray(answer?.games)
    ? (answer.games.filter((g) => typeof g === "object" && g !== null && !Array.isArray(g)) as GameRecord[])
    : [];
  if (list.length === 0) return null;
  const sorted = sortCatalogue(list);
  try {
    prefs.set(PREF.gamesCache, JSON.stringify(sorted));
  } catch (e) {
    // Only this run misses the stored copy; the catalogue in memory is still current.
    logWarn("store game catalogue failed:", e);
  }
  return sorted;
}
