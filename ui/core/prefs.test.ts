import { describe, expect, it } from "vitest";
import {
  readPreferences,
  readSettingsTab,
  readGamesCache,
  readWindowPos,
  storagePreferences,
  writeSwitch,
  writeTtsVolume,
  PREF,
} from "./prefs";
import { memoryPrefs } from "./memoryPrefs";

describe("reading rules", () => {
  it("gives the documented defaults for an empty store", () => {
    expect(readPreferences(memoryPrefs())).toEqual({
      hotkey: "CommandOrControl+Shift+H",
      voiceHotkey: "CommandOrControl+Shift+M",
      onboardingCompleted: false,
      streamerMode: false,
      notifDesktop: true,
      notifSound: false,
      readReceipts: true,
      ttsEnabled: false,
      ttsVolume: 0.7,
      bargeInEnabled: false,
      hudEnabled: false,
      selectedMicId: "",
      gamepadEnabled: true,
      pinnedCategories: [],
    });
    expect(readSettingsTab(memoryPrefs())).toBe("account");
    expect(readWindowPos(memoryPrefs())).toBeNull();
  });

  it.each([
    ["hinto_tts_volume", "1.5", "ttsVolume", 0.7],
    ["hinto_tts_volume", "-0.1", "ttsVolume", 0.7],
    ["hinto_tts_volume", "abc", "ttsVolume", 0.7],
    ["hinto_tts_volume", "", "ttsVolume", 0.7],
    ["hinto_tts_volume", "0", "ttsVolume", 0],
    ["hinto_tts_volume", "0.35", "ttsVolume", 0.35],
    ["hinto_tts_volume", "1", "ttsVolume", 1],
    ["hinto_gamepad", "true", "gamepadEnabled", false],
    ["hinto_gamepad", "0", "gamepadEnabled", false],
    ["hinto_gamepad", "1", "gamepadEnabled", true],
    ["hinto_notif", "0", "notifDesktop", true],
    ["hinto_notif", "false", "notifDesktop", false],
    ["hinto_read_receipts", "no", "readReceipts", true],
    ["hinto_read_receipts", "false", "readReceipts", false],
    ["hinto_streamer_mode", "1", "streamerMode", false],
    ["hinto_streamer_mode", "TRUE", "streamerMode", false],
    ["hinto_streamer_mode", "true", "streamerMode", true],
    ["hinto_notif_sound", "true", "notifSound", true],
    ["hinto_onboarding_completed", "true", "onboardingCompleted", true],
    ["hinto_onboarding_completed", "false", "onboardingCompleted", false],
    ["hinto_hotkey", "", "hotkey", "CommandOrControl+Shift+H"],
    ["hinto_hotkey", "Alt+F9", "hotkey", "Alt+F9"],
    ["hinto_voice_hotkey", "", "voiceHotkey", "CommandOrControl+Shift+M"],
    ["hinto_mic_id", "abc123", "selectedMicId", "abc123"],
    ["hinto_pinned_categories", "not json", "pinnedCategories", []],
    ["hinto_pinned_categories", '{"a":1}', "pinnedCategories", []],
    ["hinto_pinned_categories", '["Elden Ring", 3, "Hades"]', "pinnedCategories", ["Elden Ring", "Hades"]],
  ])("%s = %j reads %s as %j", (key, stored, field, expected) => {
    expect(readPreferences(memoryPrefs({ [key]: stored }))[field as keyof ReturnType<typeof readPreferences>]).toEqual(
      expected,
    );
  });

  it.each([
    ['{"x":10,"y":-20}', { x: 10, y: -20 }],
    ['{"x":1.5,"y":2}', { x: 1.5, y: 2 }],
    ['{"x":"10","y":20}', null],
    ['{"x":10}', null],
    ['{"x":null,"y":1}', null],
    ["[10,20]", null],
    ["null", null],
    ["42", null],
    ["{x:1,y:2}", null],
    ["", null],
  ])("window position %s reads as %j", (stored, expected) => {
    expect(readWindowPos(memoryPrefs({ hinto_window_pos: stored }))).toEqual(expected);
  });

  it.each([
    ["social", "social"],
    ["", "account"],
    ["bogus", "account"],
  ])("settings tab %j reads as %s", (stored, expected) => {
    expect(readSettingsTab(memoryPrefs({ hinto_settings_tab: stored }))).toBe(expected);
  });

  it("keeps only records from the games cache", () => {
    expect(readGamesCache(memoryPrefs({ hinto_games_cache: '[{"name":"A"},"junk",null]' }))).toEqual([{ name: "A" }]);
    expect(readGamesCache(memoryPrefs({ hinto_games_cache: "<html>" }))).toEqual([]);
  });
});

describe("writing", () => {
  it("stores each switch in its own encoding", () => {
    const m = memoryPrefs();
    writeSwitch(m, PREF.gamepad, false);
    writeSwitch(m, PREF.notif, false);
    writeSwitch(m, PREF.streamerMode, true);
    expect(m.data).toEqual({ hinto_gamepad: "0", hinto_notif: "false", hinto_streamer_mode: "true" });
    writeSwitch(m, PREF.gamepad, true);
    expect(m.data.hinto_gamepad).toBe("1");
  });

  it.each([
    [35 / 100, "0.35"],
    [1.2, "1"],
    [-0.5, "0"],
  ])("clamps the volume %s to %s before storing", (v, stored) => {
    const m = memoryPrefs();
    writeTtsVolume(m, v);
    expect(m.data.hinto_tts_volume).toBe(stored);
  });
});

describe("storagePreferences", () => {
  it("round-trips through local storage and survives a storage that throws", () => {
    localStorage.clear();
    const s = storagePreferences();
    s.set("hinto_lang", "fr");
    expect(localStorage.getItem("hinto_lang")).toBe("fr");
    expect(s.get("hinto_lang")).toBe("fr");
    s.remove("hinto_lang");
    expect(s.get("hinto_lang")).toBeNull();

    const throwing = storagePreferences(() => {
      throw new Error("SecurityError");
    });
    expect(() => throwing.set("hinto_gamepad", "0")).not.toThrow();
    expect(throwing.get("hinto_gamepad")).toBeNull();
    expect(readPreferences(throwing).gamepadEnabled).toBe(true);
  });
});
