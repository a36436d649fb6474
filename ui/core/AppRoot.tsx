// The client's top-level component: start-up order, shared state, screen choice, header, and the
// overlay window's behaviour (shortcuts, placement, streamer mode, notifications, mandatory update).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { hostWindow, restart, setGamepadEnabled, updater } from "../host";
import type { UpdateDescription } from "../host/updater";
import { clearToken, fetchMe, sessionStore } from "./api";
import { AuthScreen } from "./AuthScreen";
import { notifyDesktop, toggleWindow } from "./desktop";
import { Header } from "./Header";
import { logDebug, logError } from "./log";
import { OnboardingScreen } from "./OnboardingScreen";
import { useMounted } from "./useMounted";
import {
  PREF,
  readPreferences,
  writeSwitch,
  writeTtsVolume,
  type PreferenceStore,
  type Preferences,
} from "./prefs";
import { ShortcutSlot } from "./shortcutBinding";
import { emptyChat, type ChatState, type SignInState, type UsageRecord, type UserRecord, type ViewName } from "./types";
import { emptyUnread, unreadBadge, type UnreadCounts } from "./unread";
import { UpdateScreen } from "./UpdateScreen";
import { loadLatestConversation } from "../assistant/chat/state";
import { withCategory, withoutCategory } from "../assistant/history/format";
import { renderView, type ViewContext } from "./views";
import { setupWindowPlacement } from "./windowPlacement";
import { useGameContext } from "../game/useGameContext";
import { PlayingBar } from "../game/PlayingBar";
import { useAnswerSpeaker } from "../assistant/speech";
import { useHudReading } from "../assistant/hud";

const VOICE_CALLBACK_DELAY_MS = 100;

export type SwitchName = Exclude<keyof Preferences, "hotkey" | "voiceHotkey" | "onboardingCompleted" | "pinnedCategories">;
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

export function AppRoot({ prefs }: { prefs: PreferenceStore }) {
  const initial = useMemo(() => readPreferences(prefs), [prefs]);

  const [signState, setSignState] = useState<SignInState>("loading");
  const [user, setUser] = useState<UserRecord | null>(null);
  const [usage, setUsage] = useState<UsageRecord | null>(null);
  const [chat, setChat] = useState<ChatState>(emptyChat);
  const [activeCategory, setActiveCategory] = useState<string | null>(null);
  const [pinnedCategories, setPinnedCategories] = useState<string[]>(initial.pinnedCategories);
  const [view, setView] = useState<ViewName>("chat");
  const [dmPeer, setDmPeer] = useState<unknown>(null);
  const [openGroup, setOpenGroup] = useState<unknown>(null);
  const [unread, setUnread] = useState<UnreadCounts>(emptyUnread);
  const [tourShowing, setTourShowing] = useState(!initial.onboardingCompleted);
  const [pendingUpdate, setPendingUpdate] = useState<UpdateDescription | null>(null);
  const [installing, setInstalling] = useState(false);
  const [switches, setSwitches] = useState<Preferences>(initial);

  // Handlers registered with the host read the current switches through this ref.
  const switchesRef = useRef(switches);
  switchesRef.current = switches;
  const userRef = useRef(user);
  userRef.current = user;
  const mounted = useMounted();
  // Bumped on every sign-in and sign-out, so answers meant for an earlier session are dropped.
  const sessionGen = useRef(0);
  const callbacks = {
    voiceToggleRef: useRef<(() => void) | null>(null),
    quickAskRef: useRef<((text: string) => void) | null>(null),
    readAloudRef: useRef<(() => void) | null>(null),
  };

  const mainSlot = useRef<ShortcutSlot | null>(null);
  const voiceSlot = useRef<ShortcutSlot | null>(null);
  if (!mainSlot.current) {
    mainSlot.current = new ShortcutSlot("hotkey setup failed:", () => {
      toggleWindow().catch((e) => logError("toggle window failed:", e));
    });
    voiceSlot.current = new ShortcutSlot("voice hotkey setup failed:", () => {
      setView("chat");
      setTimeout(() => callbacks.voiceToggleRef.current?.(), VOICE_CALLBACK_DELAY_MS);
    });
  }

  // Start-up, in this order: content protection, placement, shortcuts, gamepad switch, session check.
  useEffect(() => {
    hostWindow
      .setContentProtected(switches.streamerMode)
      .catch((e) => logError("content protection failed:", e));
  }, [switches.streamerMode]);

  useEffect(() => setupWindowPlacement(prefs), [prefs]);

  useEffect(() => {
    void mainSlot.current!.bind(switches.hotkey);
  }, [switches.hotkey]);
  useEffect(() => {
    void voiceSlot.current!.bind(switches.voiceHotkey);
  }, [switches.voiceHotkey]);
  useEffect(
    () => () => {
      void mainSlot.current!.release();
      void voiceSlot.current!.release();
    },
    [],
  );

  useEffect(() => {
    setGamepadEnabled(switches.gamepadEnabled).catch((e) => logDebug("set_gamepad_enabled failed:", e));
  }, [switches.gamepadEnabled]);

  useEffect(() => {
    let cancelled = false;
    const gen = sessionGen.current;
    const stale = () => cancelled || gen !== sessionGen.current;
    (async () => {
      try {
        const token = await sessionStore().get();
        if (stale()) return;
        if (!token) {
          setSignState("unauth");
          return;
        }
        const me = await fetchMe();
        if (stale()) return;
        if (typeof me.user !== "object" || me.user === null) throw new Error("/me answered without a user");
        setUser(me.user);
        setUsage(me.usage);
        setSignState("auth");
      } catch (e) {
        if (stale()) return;
        logDebug("session check failed:", e);
        await clearToken().catch((err) => logError("clear token failed:", err));
        if (!stale()) setSignState("unauth");
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  // On every entry into the signed-in state: one update check.
  useEffect(() => {
    if (signState !== "auth") return;
    updater
      .check()
      .then((u) => {
        if (mounted.current && u) setPendingUpdate(u);
      })
      .catch((e) => logError("update check failed:", e));
  }, [signState]);

  // On every entry into the signed-in state: the latest conversation goes into the chat.
  useEffect(() => {
    if (signState !== "auth") return;
    const gen = sessionGen.current;
    void loadLatestConversation(
      { setChat, persona: () => userRef.current?.persona },
      () => mounted.current && gen === sessionGen.current,
    );
  }, [signState]);

  const changePinned = useCallback(
    (change: (list: string[]) => string[]) =>
      setPinnedCategories((list) => {
        const next = change(list);
        prefs.set(PREF.pinnedCategories, JSON.stringify(next));
        return next;
      }),
    [prefs],
  );
  const addCategory = useCallback(
    (name: string) => {
      changePinned((l) => withCategory(l, name));
      setActiveCategory(name);
    },
    [changePinned],
  );
  const removeCategory = useCallback(
    (name: string) => {
      changePinned((l) => withoutCategory(l, name));
      setActiveCategory((a) => (a === name ? null : a));
    },
    [changePinned],
  );

  const onSignedIn = useCallback((u: UserRecord) => {
    const gen = ++sessionGen.current;
    setUser(u);
    setSignState("auth");
    setChat(emptyChat());
    setView("chat");
    fetchMe()
      .then((me) => {
        if (mounted.current && gen === sessionGen.current) setUsage(me.usage);
      })
      .catch(() => undefined);
  }, []);

  const signOut = useCallback(() => {
    sessionGen.current++;
    clearToken().catch((e) => logError("sign out failed:", e));
    setUser(null);
    setUsage(null);
    setChat(emptyChat());
    setUnread(emptyUnread());
    setDmPeer(null);
    setOpenGroup(null);
    setView("chat");
    setSignState("unauth");
  }, []);

  const finishTour = useCallback(() => {
    prefs.set(PREF.onboardingCompleted, "true");
    setTourShowing(false);
  }, [prefs]);

  const replayTour = useCallback(() => {
    prefs.remove(PREF.onboardingCompleted);
    setTourShowing(true);
    setView("chat");
  }, [prefs]);

  const installingRef = useRef(false);
  const installUpdate = useCallback(async () => {
    if (installingRef.current) return;
    installingRef.current = true;
    setInstalling(true);
    try {
      await updater.downloadAndInstall();
      await restart();
    } catch (e) {
      logError("update install failed:", e);
      installingRef.current = false;
      if (mounted.current) setInstalling(false);
    }
  }, []);

  const speaker = useAnswerSpeaker(switches.ttsEnabled, switches.ttsVolume);

  const signedIn = signState === "auth" && user !== null;
  const game = useGameContext({
    prefs,
    signedIn,
    activeCategoryGame: activeCategory,
    profiles: user?.playthroughProfiles,
  });
  const hud = useHudReading(switches.hudEnabled, game.detectedGame?.name ?? null);

  const notify = useCallback(
    (title: string, body: string) =>
      void notifyDesktop(title, body, () => ({
        desktop: switchesRef.current.notifDesktop,
        sound: switchesRef.current.notifSound,
      })),
    [],
  );

  const toggleView = (v: "history" | "friends" | "settings") => setView((cur) => (cur === v ? "chat" : v));

  const hide = () => {
    hostWindow.hide().catch((e) => logError("hide window failed:", e));
  };

  // Change operations for the settings panel: state and store together.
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
    (which: "hotkey" | "voiceHotkey", accel: string) => {
      prefs.set(which === "hotkey" ? PREF.hotkey : PREF.voiceHotkey, accel);
      setSwitches((s) => ({ ...s, [which]: accel }));
    },
    [prefs],
  );


  let screen: React.ReactNode;
  if (tourShowing) screen = <OnboardingScreen onComplete={finishTour} />;
  else if (signState === "loading")
    screen = (
      <div className="screen loading" aria-busy="true">
        <span className="pulse">…</span>
      </div>
    );
  else if (signState === "unauth") screen = <AuthScreen onSuccess={onSignedIn} />;
  else if (pendingUpdate)
    screen = <UpdateScreen update={pendingUpdate} installing={installing} onInstall={installUpdate} />;
  else if (user) {
    const ctx: ViewContext = {
      prefs,
      game,
      speaker,
      hud,
      user,
      usage,
      chat,
      setChat,
      activeCategory,
      setActiveCategory,
      pinnedCategories,
      addCategory,
      removeCategory,
      onUserUpdate: (patch) => setUser((u) => (u ? { ...u, ...patch } : u)),
      onUsageChange: setUsage,
      switches,
      unread,
      callbacks,
      setView,
      dmPeer,
      openGroup,
      closeDm: () => {
        setDmPeer(null);
        setView("friends");
      },
      closeGroup: () => {
        setOpenGroup(null);
        setView("friends");
      },
      openDm: (peer) => {
        setDmPeer(peer);
        setView("dm");
      },
      openGroupView: (group) => {
        setOpenGroup(group);
        setView("group");
      },
      setUnread,
      notifyDesktop: notify,
      onSwitchChange: changeSwitch,
      onHotkeyChange: changeHotkey,
      onReplayOnboarding: replayTour,
      onLogout: signOut,
    };
    screen = renderView(view, ctx);
  }

  return (
    <div className="app" data-sign-state={signState}>
      <Header
        showViewButtons={signedIn && !tourShowing}
        view={view}
        badge={unreadBadge(unread)}
        onToggleView={toggleView}
        onHide={hide}
      />
      {signedIn && !pendingUpdate && <PlayingBar game={game.detectedGame} hud={hud.hud} />}
      <main className="body">{screen}</main>
    </div>
  );
}
