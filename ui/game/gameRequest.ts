// Requests for games the catalogue lacks.
import { serviceRequest } from "../core/api";

export const NAME_MAX = 80;
export const STEAM_FIELD_MAX = 120;

/** The first run of three or more digits in the Steam field (a store address or a bare id), or none. */
export function steamAppIdOf(field: string): string | undefined {
  return /\d{3,}/.exec(field.trim())?.[0];
}

const STORE_ADDRESS = /^(https?:\/\/)?(store\.steampowered\.com|steamcommunity\.com)\/app\/\d{3,}(\/\S*)?$/i;

/** Whether the Steam field is usable: empty, a bare App ID, or a Steam store page address. */
export function steamFieldValid(field: string): boolean {
  const text = field.trim();
  return text === "" || /^\d{3,}$/.test(text) || STORE_ADDRESS.test(text);
}

export interface RequestAnswer {
  count: number | null;
  duplicate: boolean;
}

export async function requestGame(name: string, steamField: string, lang: string): Promise<RequestAnswer> {
  const body: Record<string, string> = { name };
  const appId = steamAppIdOf(steamField);
  if (appId !== undefined) body.steamAppId = appId;
  body.lang = lang;
  const a = await serviceRequest("POST /game-request", "/game-request", body);
  return { count: typeof a?.count === "number" ? a.count : null, duplicate: a?.duplicate === true };
}
