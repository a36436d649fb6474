// View routing under the header. Views that are not built yet show a plain marked area; each later
// view replaces its case here and takes its props from `ViewContext`.
import type { Dispatch, SetStateAction } from "react";
import {
  AnnotationOverlay,
  ChatView,
  forgetConversation,
  HistoryView,
  openConversation,
  startNewChat,
  type AnswerSpeaker,
  type ChatFlow,
  type ChatState,
  type HudState,
} from "../assistant";
import type { PreferenceStore, Preferences } from "../core/prefs";
import type { UsageRecord, UserRecord } from "../core/types";
import { onFirstUse, ViewLoading } from "../core/onFirstUse";
import { SteamLibraryView, type GameContext } from "../game";
import { DmView, FriendsView, GroupView, type SocialRoot } from "../social";
import type { HotkeyName, SwitchName } from "./hooks/useSwitches";
import type { ViewName } from "./types";

/** What the root hands its views; each view takes the part its own contract names. */
export interface ViewContext {
  prefs: PreferenceStore;
  game: GameContext;
  speaker: AnswerSpeaker;
  hud: HudState;
  user: UserRecord;
  usage: UsageRecord | null;
  chat: ChatState;
  setChat: Dispatch<SetStateAction<ChatState>>;
  activeCategory: string | null;
  setActiveCategory: (name: string | null) => void;
  pinnedCategories: string[];
  addCategory: (name: string) => void;
  removeCategory: (name: string) => void;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
  onUsageChange: (usage: UsageRecord | null) => void;
  switches: Preferences;
  /** The root's question flow and hands-free mode. */
  chatFlow: ChatFlow;
  setView: (view: ViewName) => void;
  social: SocialRoot;
  onSwitchChange: (name: SwitchName, value: boolean | number | string) => void;
  onHotkeyChange: (which: HotkeyName, accelerator: string) => void;
  onReplayOnboarding: () => void;
  onLogout: () => void;
}

function Placeholder({ name, children }: { name: ViewName; children?: React.ReactNode }) {
  return (
    <section className="view view-placeholder" data-view={name} aria-label={name}>
      {children}
    </section>
  );
}

// Settings arrive as their own script file on first use, with the rows the other features hand in.
const Settings = onFirstUse(
  "settings",
  () => import("./settings/SettingsView").then((m) => m.SettingsView),
  ViewLoading,
);

const annotate = (img: string, done: (result: string | null) => void) => (
  <AnnotationOverlay image={img} onUse={done} onCancel={() => done(null)} />
);

export function renderView(view: ViewName, ctx: ViewContext) {
  switch (view) {
    case "chat":
      return (
        <ChatView
          user={ctx.user}
          usage={ctx.usage}
          chat={ctx.chat}
          setChat={ctx.setChat}
          flow={ctx.chatFlow}
          detectedGame={ctx.game.detectedGame}
          annotate={annotate}
        />
      );
    case "history":
      return (
        <HistoryView
          currentConversationId={ctx.chat.conversationId}
          activeCategory={ctx.activeCategory}
          pinnedCategories={ctx.pinnedCategories}
          supportedGames={ctx.game.supportedGames.map((g) => g.name)}
          onSelect={(id) =>
            void openConversation(id, {
              setChat: ctx.setChat,
              persona: () => ctx.user.persona,
              showChat: () => ctx.setView("chat"),
            })
          }
          onNew={() => {
            startNewChat(ctx.setChat);
            ctx.setView("chat");
          }}
          onDeleted={(id) => forgetConversation(ctx.setChat, id)}
          onCategoryChange={ctx.setActiveCategory}
          onAddCategory={ctx.addCategory}
          onRemoveCategory={ctx.removeCategory}
        />
      );
    case "settings":
      return <Settings ctx={ctx} />;
    case "friends":
      return (
        <FriendsView
          friendCode={ctx.user.friendCode}
          unread={ctx.social.unread}
          channel={ctx.social.channel}
          onOpenDm={ctx.social.openDm}
          onOpenGroup={ctx.social.openGroupView}
          onIncomingCount={ctx.social.setIncoming}
        />
      );
    case "library":
      return (
        <SteamLibraryView
          prefs={ctx.prefs}
          supportedGames={ctx.game.supportedGames}
          onBack={() => ctx.setView("settings")}
          onOpenGame={(g) => {
            ctx.addCategory(g.name);
            ctx.setView("history");
          }}
        />
      );
    case "dm":
      return ctx.social.dmPeer ? (
        <DmView
          key={ctx.social.dmPeer.userId}
          meId={ctx.user.id}
          friend={ctx.social.dmPeer}
          readReceipts={ctx.switches.readReceipts}
          channel={ctx.social.channel}
          annotate={annotate}
          onBack={ctx.social.closeDm}
        />
      ) : null;
    case "group":
      return ctx.social.openGroup ? (
        <GroupView
          key={ctx.social.openGroup.id}
          meId={ctx.user.id}
          group={ctx.social.openGroup}
          channel={ctx.social.channel}
          annotate={annotate}
          onBack={ctx.social.closeGroup}
        />
      ) : null;
    default:
      return <Placeholder name={view} />;
  }
}
