// Device-level choices of the player, kept as text values in the webview's persistent local storage.
// Reading is tolerant: every key has a rule that turns any stored text (or none) into a valid value.
import { logWarn } from "./log";

export interface PreferenceStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

/** A store over a Web Storage object; an unreadable store reads as empty and failed writes are dropped. */
export function storagePreferences(storage: () => Storage | null = () => window.localStorage): PreferenceStore {
  return {
    get(key) {
      try {
        return storage()?.getItem(key) ?? null;
      } catch (e) {
        logWarn(`read preference ${key} failed:`, e);
        return null;
      }
    },
    set(key, value) {
      try {
        storage()?.setItem(key, value);
      } catch (e) {
        // The new value still applies in memory until the program ends.
        logWarn(`store preference ${key} failed:`, e);
      }
    },
    remove(key) {
      try {
        storage()?.removeItem(key);
      } catch (e) {
        logWarn(`remove preference ${key} failed:`, e);
      }
    },
  };
}

export const PREF = {
  lang: "hinto_lang",
  hotkey: "hinto_hotkey",
  voiceHotkey: "hinto_voice_hotkey",
  windowPos: "hinto_window_pos",
  onboardingCompleted: "hinto_onboarding_completed",
  streamerMode: "hinto_streamer_mode",
  notif: "hinto_notif",
  notifSound: "hinto_notif_sound",
  readReceipts: "hinto_read_receipts",
  tts: "hinto_tts",
  ttsVolume: "hinto_tts_volume",
  bargeIn: "hinto_barge_in",
  hud: "hinto_hud",
  micId: "hinto_mic_id",
  gamepad: "hinto_gamepad",
  settingsTab: "hinto_settings_tab",
  pinnedCategories: "hinto_pinned_categories",
  gamesCache: "hinto_games_cache",
  steamId: "hinto_steam_id",
} as const;

export const DEFAULT_HOTKEY = "CommandOrControl+Shift+H";
export const DEFAULT_VOICE_HOTKEY = "CommandOrControl+Shift+M";
export const DEFAULT_TTS_VOLUME = 0.7;
export const SETTINGS_TABS = ["account", "app", "social", "personal", "system"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export interface WindowPosition {
  x: number;
  y: number;
}

const onlyTrue = (v: string | null) => v === "true";
const unlessFalse = (v: string | null) => v !== "false";

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch (e) {
    // A damaged stored value reads as unset; the default applies.
    logWarn("stored preference unreadable:", e);
    return undefined;
  }
}

export function readHotkey(store: PreferenceStore): string {
  return store.get(PREF.hotkey) || DEFAULT_HOTKEY;
}

export function readVoiceHotkey(store: PreferenceStore): string {
  return store.get(PREF.voiceHotkey) || DEFAULT_VOICE_HOTKEY;
}

export function readWindowPos(store: PreferenceStore): WindowPosition | null {
  const v = parseJson(store.get(PREF.windowPos));
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const { x, y } = v as Record<string, unknown>;
  if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y };
}

export function writeWindowPos(store: PreferenceStore, pos: WindowPosition): void {
  store.set(PREF.windowPos, JSON.stringify({ x: pos.x, y: pos.y }));
}

export function readOnboardingCompleted(store: PreferenceStore): boolean {
  return onlyTrue(store.get(PREF.onboardingCompleted));
}

export function readTtsVolume(store: PreferenceStore): number {
  const v = store.get(PREF.ttsVolume);
  if (v === null || v.trim() === "") return DEFAULT_TTS_VOLUME;
  const n = Number(v);
  return Number.isFinite(n) && n >= 0 && n <= 1 ? n : DEFAULT_TTS_VOLUME;
}

export function clampVolume(v: number): number {
  if (!Number.isFinite(v)) return DEFAULT_TTS_VOLUME;
  return Math.min(1, Math.max(0, v));
}

export function readGamepad(store: PreferenceStore): boolean {
  const v = store.get(PREF.gamepad);
  return v === null || v === "1";
}

export function readSettingsTab(store: PreferenceStore): SettingsTab {
  const v = store.get(PREF.settingsTab);
  return (SETTINGS_TABS as readonly string[]).includes(v ?? "") ? (v as SettingsTab) : "account";
}

export function readPinnedCategories(store: PreferenceStore): string[] {
  const v = parseJson(store.get(PREF.pinnedCategories));
  return Array.isArray(v) ? v.filter((n): n is string => typeof n === "string") : [];
}

export function readGamesCache<T = Record<string, unknown>>(store: PreferenceStore): T[] {
  const v = parseJson(store.get(PREF.gamesCache));
  return Array.isArray(v) ? (v.filter((g) => typeof g === "object" && g !== null) as T[]) : [];
}

/** The switches and texts the application root holds from start. */
export interface Preferences {
  hotkey: string;
  voiceHotkey: string;
  onboardingCompleted: boolean;
  streamerMode: boolean;
  notifDesktop: boolean;
  notifSound: boolean;
  readReceipts: boolean;
  ttsEnabled: boolean;
  ttsVolume: number;
  bargeInEnabled: boolean;
  hudEnabled: boolean;
  selectedMicId: string;
  gamepadEnabled: boolean;
  pinnedCategories: string[];
}

export function readPreferences(store: PreferenceStore): Preferences {
  return {
    hotkey: readHotkey(store),
    voiceHotkey: readVoiceHotkey(store),
    onboardingCompleted: readOnboardingCompleted(store),
    streamerMode: onlyTrue(store.get(PREF.streamerMode)),
    notifDesktop: unlessFalse(store.get(PREF.notif)),
    notifSound: onlyTrue(store.get(PREF.notifSound)),
    readReceipts: unlessFalse(store.get(PREF.readReceipts)),
    ttsEnabled: onlyTrue(store.get(PREF.tts)),
    ttsVolume: readTtsVolume(store),
    bargeInEnabled: onlyTrue(store.get(PREF.bargeIn)),
    hudEnabled: onlyTrue(store.get(PREF.hud)),
    selectedMicId: store.get(PREF.micId) ?? "",
    gamepadEnabled: readGamepad(store),
    pinnedCategories: readPinnedCategories(store),
  };
}

/** Each switch's stored form; the gamepad switch is the odd one out with "1"/"0". */
export function writeSwitch(store: PreferenceStore, key: string, on: boolean): void {
  store.set(key, key === PREF.gamepad ? (on ? "1" : "0") : on ? "true" : "false");
}

export function writeTtsVolume(store: PreferenceStore, v: number): number {
  const c = clampVolume(v);
  store.set(PREF.ttsVolume, String(c));
  return c;
}
