// The player's switches and shortcuts as the root holds them: read once at start, written to the
// preference store at the moment they change.
import { useCallback, useMemo, useRef, useState } from "react";
import { PREF, readPreferences, writeSwitch, writeTtsVolume, type PreferenceStore, type Preferences } from "../../core/prefs";

export type SwitchName = Exclude<keyof Preferences, "hotkey" | "voiceHotkey" | "onboardingCompleted" | "pinnedCategories">;
export type HotkeyName = "hotkey" | "voiceHotkey";

const SWITCH_KEYS: Partial<Record<SwitchName, string>> = {
  streamerMode: PREF.streamerMode,
  notifDesktop: PREF.notif,
  notifSound: PREF.notifSound,
  readReceipts: PREF.readReceipts,
  ttsEnabled: PREF.tts,
  bargeInEnabled: PREF.bargeIn,
  hudEnabled: PREF.hud,
  gamepadEnabled: PREF.gamepad,
};

export interface Switches {
  switches: Preferences;
  /** The current switches for handlers registered with the host once. */
  switchesRef: { readonly current: Preferences };
  changeSwitch: (name: SwitchName, value: boolean | number | string) => void;
  changeHotkey: (which: HotkeyName, accelerator: string) => void;
}

export function useSwitches(prefs: PreferenceStore): Switches {
  const [switches, setSwitches] = useState<Preferences>(() => readPreferences(prefs));
  const switchesRef = useRef(switches);
  switchesRef.current = switches;

  const changeSwitch = useCallback(
    (name: SwitchName, value: boolean | number | string) => {
      if (name === "ttsVolume") value = writeTtsVolume(prefs, Number(value));
      else if (name === "selectedMicId") prefs.set(PREF.micId, String(value));
      else writeSwitch(prefs, SWITCH_KEYS[name]!, Boolean(value));
      setSwitches((s) => ({ ...s, [name]: value }));
    },
    [prefs],
  );
  const changeHotkey = useCallback(
    (which: HotkeyName, accel: string) => {
      prefs.set(which === "hotkey" ? PREF.hotkey : PREF.voiceHotkey, accel);
      setSwitches((s) => ({ ...s, [which]: accel }));
    },
    [prefs],
  );
  return useMemo(() => ({ switches, switchesRef, changeSwitch, changeHotkey }), [switches, changeSwitch, changeHotkey]);
}
