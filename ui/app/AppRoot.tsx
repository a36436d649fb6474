// The client's top-level component: a composition of hooks that each own one concern (session,
// views, chat, categories, switches, overlay window, update, game context), and the screen choice.
import { useCallback } from "react";
import { AuthScreen } from "../account";
import { useAnswerSpeaker, useChatFlow, useHudReading } from "../assistant";
import { ViewLoading } from "../core/onFirstUse";
import type { PreferenceStore } from "../core/prefs";
import type { UserRecord } from "../core/types";
import { PlayingBar, QuickPanel, useGameContext, useGamepadPanel, useGamepadSwitch } from "../game";
import { ServiceDownLine, unreadBadge, useSocial } from "../social";
import { hideWindow, notifyDesktop } from "./desktop";
import { Header } from "./Header";
import { useCategories } from "./hooks/useCategories";
import { useKeyboardModel } from "./hooks/useKeyboardModel";
import { useChat } from "./hooks/useChat";
import { useOverlayWindow } from "./hooks/useOverlayWindow";
import { useSession } from "./hooks/useSession";
import { useSwitches } from "./hooks/useSwitches";
import { useTour } from "./hooks/useTour";
import { useUpdate } from "./hooks/useUpdate";
import { useViews } from "./hooks/useViews";
import { OnboardingScreen } from "./OnboardingScreen";
import { UpdateScreen } from "./UpdateScreen";
import { renderView, type ViewContext } from "./views";

export function AppRoot({ prefs }: { prefs: PreferenceStore }) {
  // Hook order is start-up order: switches, then the window (content protection, placement,
  // shortcuts, gamepad switch), then the session check.
  const { switches, switchesRef, changeSwitch, changeHotkey } = useSwitches(prefs);
  const views = useViews();
  useOverlayWindow({
    prefs,
    switches,
    // `chatFlow` is made further down in this same render; a shortcut only fires after it.
    onVoiceShortcut: () => {
      views.setView("chat");
      if (showsViews) chatFlow.handsFree.toggleHandsFree();
    },
  });
  useGamepadSwitch(switches.gamepadEnabled);
  const session = useSession();
  const tour = useTour(prefs);
  const signedIn = session.signState === "auth" && session.user !== null;
  // On every entry into the signed-in state: one update check, then the latest conversation.
  const update = useUpdate(signedIn);
  const showsViews = signedIn && !tour.showing && !update.pending;
  const { chat, setChat } = useChat(session);
  const categories = useCategories(prefs);
  const speaker = useAnswerSpeaker(switches.ttsEnabled, switches.ttsVolume);
  const game = useGameContext({
    prefs,
    signedIn,
    activeCategoryGame: categories.active,
    profiles: session.user?.playthroughProfiles,
  });
  const hud = useHudReading(switches.hudEnabled, game.detectedGame?.name ?? null);
  // The question flow and hands-free mode belong to the root: the chat view renders them, and the
  // voice shortcut and the gamepad panel act on them whether that view is shown or not.
  const chatFlow = useChatFlow({
    user: session.user,
    chat,
    setChat,
    gameContext: game.gameContext,
    scanHudNow: hud.scanHudNow,
    onUserUpdate: session.onUserUpdate,
    onUsageChange: session.setUsage,
    speech: speaker,
    voice: { micId: switches.selectedMicId, bargeIn: switches.bargeInEnabled },
  });
  const gamepad = useGamepadPanel({
    enabled: switches.gamepadEnabled,
    signedIn,
    // Only where the chat can show what they do (not under the tour or a pending update).
    toggleHandsFree: () => {
      if (showsViews) chatFlow.handsFree.toggleHandsFree();
    },
    quickAsk: (key) => {
      if (showsViews) void chatFlow.question.quickAsk(key);
    },
    readAloud: () => {
      if (showsViews) chatFlow.question.readAloud();
    },
    showChat: () => views.setView("chat"),
  });

  const notify = useCallback(
    (title: string, body: string) =>
      void notifyDesktop(title, body, () => ({
        desktop: switchesRef.current.notifDesktop,
        sound: switchesRef.current.notifSound,
      })),
    [switchesRef],
  );
  // The channel, counts and the open conversation or group follow the sign-in state by themselves.
  const social = useSocial({
    signedIn,
    userId: session.user?.id ?? null,
    detectedGame: game.detectedGame,
    notify,
    setView: views.setView,
  });

  const { onSignedIn: sessionSignedIn, signOut: sessionSignOut } = session;
  const { reset: resetViews } = views;
  const { signedIn: tourSignedIn } = tour;
  const onSignedIn = useCallback(
    (u: UserRecord) => {
      sessionSignedIn(u);
      tourSignedIn();
      resetViews();
    },
    [sessionSignedIn, tourSignedIn, resetViews],
  );
  const { question } = chatFlow;
  const signOut = useCallback(() => {
    // An answer still streaming belongs to the session that ends.
    question.stop();
    sessionSignOut();
    social.channel.stop();
    resetViews();
  }, [question, sessionSignOut, social.channel, resetViews]);

  useKeyboardModel({ active: showsViews, view: views.view, setView: views.setView, hide: hideWindow });

  let screen: React.ReactNode;
  if (tour.showing) screen = <OnboardingScreen onComplete={tour.finish} />;
  else if (session.signState === "loading")
    screen = <ViewLoading />;
  else if (session.signState === "unauth") screen = <AuthScreen onSuccess={onSignedIn} offline={session.pendingCheck} returning={!tour.newPlayer} />;
  else if (update.pending)
    screen = (
      <UpdateScreen update={update.pending} installing={update.installing} onInstall={update.install} onDismiss={update.dismiss} />
    );
  else if (session.user) {
    const ctx: ViewContext = {
      prefs,
      game,
      speaker,
      hud,
      user: session.user,
      usage: session.usage,
      chat,
      setChat,
      activeCategory: categories.active,
      setActiveCategory: categories.setActive,
      pinnedCategories: categories.pinned,
      addCategory: categories.add,
      removeCategory: categories.remove,
      onUserUpdate: session.onUserUpdate,
      onUsageChange: session.setUsage,
      switches,
      chatFlow,
      setView: views.setView,
      social,
      onSwitchChange: changeSwitch,
      onHotkeyChange: changeHotkey,
      onReplayOnboarding: () => {
        tour.replay();
        views.setView("chat");
      },
      onLogout: signOut,
    };
    screen = renderView(views.view, ctx);
  }

  return (
    <div className="app" data-sign-state={session.signState}>
      <Header
        showViewButtons={signedIn && !tour.showing}
        view={views.view}
        badge={unreadBadge(social.unread)}
        onToggleView={views.toggleView}
        onHide={hideWindow}
      />
      {signedIn && !update.pending && <PlayingBar game={game.detectedGame} hud={hud.hud} />}
      <ServiceDownLine channel={social.channel} signedIn={signedIn} />
      <main className="body">{screen}</main>
      {gamepad.open && (
        <QuickPanel index={gamepad.index} onHighlight={gamepad.highlight} onSelect={gamepad.select} onBack={gamepad.back} />
      )}
    </div>
  );
}
