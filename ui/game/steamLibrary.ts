// The Steam library view's logic: matching Steam ids against the catalogue, the two scans and the
// cover images to try.
import { ApiError, errorMessage, serviceRequest } from "../core/api";
import type { Translate } from "../core/i18n/localizer";
import { scanSteamLibrary } from "../host";
import type { GameRecord } from "./catalogue";

/** The catalogue games whose Steam id is among `ids`, in catalogue order, one per slug. */
export function matchOwned(ids: readonly unknown[], supportedGames: readonly GameRecord[]): GameRecord[] {
  const wanted = new Set(ids.map((id) => String(id)));
  const slugs = new Set<string>();
  const kept: GameRecord[] = [];
  for (const g of supportedGames) {
    const appId = g.steamAppId;
    if (appId === undefined || appId === null || String(appId) === "") continue;
    if (!wanted.has(String(appId)) || slugs.has(g.slug)) continue;
    slugs.add(g.slug);
    kept.push(g);
  }
  return kept;
}

/** The Steam store's public image server (client build setting VITE_HINTO_STEAM_IMAGES). */
export function steamImageServer(): string {
  const v: unknown = import.meta.env.VITE_HINTO_STEAM_IMAGES;
  const base = typeof v === "string" && v !== "" ? v : "https://cdn.akamai.steamstatic.com";
  return base.replace(/\/+$/, "");
}

export const COVER_FILES = [
  "library_600x900.jpg",
  "library_600x900_2x.jpg",
  "header.jpg",
  "capsule_616x353.jpg",
  "capsule_467x181.jpg",
] as const;

export const coverUrls = (appId: string | number, server = steamImageServer()) =>
  COVER_FILES.map((f) => `${server}/steam/apps/${encodeURIComponent(String(appId))}/${f}`);

/** The error line of a failed local scan: the host's text, or ours when Steam is not installed. */
export function localScanError(e: unknown, t: Translate): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return /not found/i.test(text) ? t("settings.steam_not_found") : text;
}

/** The error line of a failed account scan. */
export function accountScanError(e: unknown, t: Translate): string {
  if (e instanceof ApiError) {
    const code = (e.data as { error?: unknown } | null)?.error;
    if (e.status === 403 || code === "profile_private") return t("settings.steam_private");
    if (e.status === 404 || code === "steam_id_not_found") return t("settings.steam_id_invalid");
    // The service cannot ask Steam at all (no key on its side): nothing the player can fix here.
    if (e.status === 503) return t("settings.steam_account_unavailable");
  }
  return errorMessage(e, t);
}

export async function scanLocal(supportedGames: readonly GameRecord[]): Promise<GameRecord[]> {
  const ids = await scanSteamLibrary();
  return matchOwned(Array.isArray(ids) ? ids : [], supportedGames);
}

export async function scanAccount(account: string, supportedGames: readonly GameRecord[]): Promise<GameRecord[]> {
  const answer = await serviceRequest("GET /steam/owned", `/steam/owned?id=${encodeURIComponent(account)}`);
  return matchOwned(Array.isArray(answer?.appids) ? answer.appids : [], supportedGames);
}
