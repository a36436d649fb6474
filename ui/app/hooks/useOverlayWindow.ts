// The overlay window's behaviour at start-up and whenever a switch changes, in this order: content
// protection, placement, the two global shortcuts (the gamepad switch is the quick panel's).
import { useEffect, useRef } from "react";
import { hostWindow } from "../../host";
import { logError } from "../../core/log";
import type { PreferenceStore, Preferences } from "../../core/prefs";
import { toggleWindow } from "../desktop";
import { ShortcutSlot } from "../shortcutBinding";
import { setupWindowPlacement } from "../windowPlacement";

export interface OverlayWindowOptions {
  prefs: PreferenceStore;
  switches: Preferences;
  /** The voice shortcut was pressed. */
  onVoiceShortcut: () => void;
}

export function useOverlayWindow({ prefs, switches, onVoiceShortcut }: OverlayWindowOptions): void {
  const onVoice = useRef(onVoiceShortcut);
  onVoice.current = onVoiceShortcut;
  const slots = useRef<{ main: ShortcutSlot; voice: ShortcutSlot } | null>(null);
  if (!slots.current) {
    slots.current = {
      main: new ShortcutSlot("hotkey setup failed:", () => {
        toggleWindow().catch((e) => logError("toggle window failed:", e));
      }),
      voice: new ShortcutSlot("voice hotkey setup failed:", () => onVoice.current()),
    };
  }

  useEffect(() => {
    hostWindow
      .setContentProtected(switches.streamerMode)
      .catch((e) => logError("content protection failed:", e));
  }, [switches.streamerMode]);

  useEffect(() => setupWindowPlacement(prefs), [prefs]);

  useEffect(() => {
    void slots.current!.main.bind(switches.hotkey);
  }, [switches.hotkey]);
  useEffect(() => {
    void slots.current!.voice.bind(switches.voiceHotkey);
  }, [switches.voiceHotkey]);
  useEffect(
    () => () => {
      void slots.current!.main.release();
      void slots.current!.voice.release();
    },
    [],
  );
}
