// The gamepad quick panel's state in the root: the host's monitor switch, the summon and
// navigation events, and what choosing an entry does.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  GAMEPAD_NAV_EVENT,
  GAMEPAD_SUMMON_EVENT,
  hostWindow,
  listen,
  setGamepadCapture,
  setGamepadEnabled,
} from "../../host";
import { logDebug, logError } from "../../core/log";
import { movedIndex, PANEL_ITEMS, QUICK_ASK_KEYS } from "./panel";

export interface GamepadPanelOptions {
  enabled: boolean;
  signedIn: boolean;
  /** The chat's operations, owned by the root: they act whether the chat view is shown yet or not. */
  toggleHandsFree: () => void;
  quickAsk: (key: string) => void;
  readAloud: () => void;
  showChat: () => void;
}

export interface GamepadPanel {
  open: boolean;
  index: number;
  highlight: (index: number) => void;
  select: (index: number) => void;
  back: () => void;
}

const capture = (on: boolean) => setGamepadCapture(on).catch((e) => logDebug("set_gamepad_capture failed:", e));

/** The host's monitor follows the switch. Apart from the panel so the root can turn it on before
 * the session check, as start-up order asks. */
export function useGamepadSwitch(enabled: boolean) {
  useEffect(() => {
    setGamepadEnabled(enabled).catch((e) => logDebug("set_gamepad_enabled failed:", e));
  }, [enabled]);
}

export function useGamepadPanel(options: GamepadPanelOptions): GamepadPanel {
  const [open, setOpen] = useState(false);
  const [index, setIndex] = useState(0);
  // Read by the event handlers at once: an event acts on the one before it even when both arrive
  // between two screen updates.
  const live = useRef({ open: false, index: 0 });
  const opts = useRef(options);
  opts.current = options;

  const setPanel = useCallback((nextOpen: boolean, nextIndex: number) => {
    live.current = { open: nextOpen, index: nextIndex };
    setOpen(nextOpen);
    setIndex(nextIndex);
  }, []);

  const close = useCallback(
    (hide: boolean) => {
      setPanel(false, live.current.index);
      void capture(false);
      if (hide) hostWindow.hide().catch((e) => logError("hide window failed:", e));
    },
    [setPanel],
  );

  const run = useCallback((id: string) => {
    const o = opts.current;
    const key = QUICK_ASK_KEYS[id as keyof typeof QUICK_ASK_KEYS];
    if (id === "voice") o.toggleHandsFree();
    else if (id === "read") o.readAloud();
    else if (key) o.quickAsk(key);
  }, []);

  const select = useCallback(
    (i: number) => {
      const item = PANEL_ITEMS[i];
      if (!item) return;
      if (item.id === "close") {
        close(true);
        return;
      }
      opts.current.showChat();
      close(false);
      run(item.id);
    },
    [close, run],
  );

  const highlight = useCallback((i: number) => {
    if (!live.current.open || i === live.current.index) return;
    live.current.index = i;
    setIndex(i);
  }, []);

  // Switching off also ends the capture and the panel.
  const wasEnabled = useRef<boolean | null>(null);
  useEffect(() => {
    if (wasEnabled.current && !options.enabled) close(false);
    wasEnabled.current = options.enabled;
  }, [options.enabled, close]);

  // Leaving the signed-in state leaves no panel behind.
  useEffect(() => {
    if (!options.signedIn && live.current.open) close(false);
  }, [options.signedIn, close]);

  useEffect(() => {
    const offSummon = listen(GAMEPAD_SUMMON_EVENT, () => {
      if (!opts.current.signedIn) return;
      if (live.current.open) {
        close(true);
        return;
      }
      hostWindow
        .show()
        .then(() => hostWindow.setFocus())
        .catch((e) => logError("show window failed:", e));
      setPanel(true, 0);
      void capture(true);
    });
    const offNav = listen<string>(GAMEPAD_NAV_EVENT, (direction) => {
      if (!live.current.open) return;
      if (direction === "confirm") select(live.current.index);
      else if (direction === "back") close(true);
      else {
        const next = movedIndex(live.current.index, direction);
        if (next !== live.current.index) setPanel(true, next);
      }
    });
    return () => {
      offSummon();
      offNav();
    };
  }, [close, select, setPanel]);

  return { open, index, highlight, select, back: useCallback(() => close(true), [close]) };
}
