// Game profiles: the records kept with the account, each game's schema and the service calls.
import { serviceRequest } from "../core/api";
import type { MessageKey } from "../core/i18n/catalog";
import type { Profile } from "../core/gen/service";
import type { GameRecord } from "./catalogue";

export type { Profile };

export const PROFILE_FIELDS = ["className", "level", "party", "difficulty", "notes"] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];

export const FIELD_MAX: Record<ProfileField, number> = {
  className: 200,
  level: 30,
  party: 300,
  difficulty: 50,
  notes: 1000,
};

const KEY: Record<ProfileField, string> = {
  className: "class",
  level: "level",
  party: "party",
  difficulty: "difficulty",
  notes: "notes",
};
export const builtInLabel = (f: ProfileField) => `settings.profiles_${KEY[f]}` as MessageKey;
export const builtInPlaceholder = (f: ProfileField) => `settings.profiles_${KEY[f]}_ph` as MessageKey;

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** A stored profile with every member as text (missing ones empty). */
export function toProfile(v: unknown): Profile | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.game !== "string" || o.game === "") return null;
  return {
    game: o.game,
    className: text(o.className),
    level: text(o.level),
    party: text(o.party),
    difficulty: text(o.difficulty),
    notes: text(o.notes),
  };
}

export function profilesOf(list: unknown): Profile[] {
  return (Array.isArray(list) ? list : []).map(toProfile).filter((p): p is Profile => p !== null);
}

export const emptyProfile = (game: string): Profile => ({
  game,
  className: "",
  level: "",
  party: "",
  difficulty: "",
  notes: "",
});

export interface FieldSpec {
  field: ProfileField;
  label: string | null; // the schema's label, or null for the built-in one
  placeholder: string | null;
}

const isField = (f: unknown): f is ProfileField => typeof f === "string" && (PROFILE_FIELDS as readonly string[]).includes(f);

function textMap(v: unknown): Record<string, string> {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  const out: Record<string, string> = {};
  for (const [k, s] of Object.entries(v)) if (typeof s === "string" && s !== "") out[k] = s;
  return out;
}

/** The editor's fields for a game: its `profileSchema` when it has one, else all five in order. */
export function fieldsFor(game: string, supportedGames: readonly GameRecord[]): FieldSpec[] {
  const schema = supportedGames.find((g) => g.name === game)?.profileSchema as Record<string, unknown> | undefined;
  const hasSchema = typeof schema === "object" && schema !== null && Array.isArray(schema.fields);
  const names = hasSchema ? (schema.fields as unknown[]).filter(isField) : [...PROFILE_FIELDS];
  const labels = hasSchema ? textMap(schema.labels) : {};
  const placeholders = hasSchema ? textMap(schema.placeholders) : {};
  return names.map((field) => ({
    field,
    label: field === "notes" ? null : (labels[field] ?? null),
    placeholder: placeholders[field] ?? null,
  }));
}

/** The games a new profile can be made for, in catalogue order. */
export function offeredGames(supportedGames: readonly GameRecord[], profiles: readonly Profile[]): GameRecord[] {
  const taken = new Set(profiles.map((p) => p.game));
  return supportedGames.filter((g) => !taken.has(g.name));
}

/** Class, level (named, a bare number says nothing) and difficulty, the empty ones left out, joined by " · ". */
export function summaryOf(p: Profile, levelLabel = "Level"): string {
  const level = p.level === "" ? "" : `${levelLabel} ${p.level}`;
  return [p.className, level, p.difficulty].filter((v) => v !== "").join(" · ");
}

/** Keeps the first `max` characters (code points, so nothing is cut in half). */
export function clip(value: string, max: number): string {
  const chars = [...value];
  return chars.length > max ? chars.slice(0, max).join("") : value;
}

export const charCount = (value: string) => [...value].length;

const listOf = (a: { playthroughProfiles?: unknown } | null) =>
  (Array.isArray(a?.playthroughProfiles) ? a.playthroughProfiles : []) as Profile[];

export async function saveProfile(p: Profile): Promise<Profile[]> {
  return listOf(await serviceRequest("POST /me/profile", "/me/profile", p));
}

export async function deleteProfile(game: string): Promise<Profile[]> {
  return listOf(await serviceRequest("DELETE /me/profile", `/me/profile?game=${encodeURIComponent(game)}`));
}
