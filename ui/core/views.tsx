// View routing under the header. Views that are not built yet show a plain marked area; each later
// view replaces its case here and takes its props from `ViewContext`.
import type { MutableRefObject } from "react";
import { useI18n } from "./i18n/react";
import type { SwitchName } from "./AppRoot";
import type { Preferences } from "./prefs";
import type { UnreadCounts } from "./unread";
import type { ChatState, UsageRecord, UserRecord, ViewName } from "./types";

export interface ChatCallbacks {
  voiceToggleRef: MutableRefObject<(() => void) | null>;
  quickAskRef: MutableRefObject<((text: string) => void) | null>;
  readAloudRef: MutableRefObject<(() => void) | null>;
}

/** What the root hands its views; each view takes the part its own contract names. */
export interface ViewContext {
  user: UserRecord;
  usage: UsageRecord | null;
  chat: ChatState;
  setChat: (next: ChatState) => void;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
  onUsageChange: (usage: UsageRecord | null) => void;
  switches: Preferences;
  unread: UnreadCounts;
  callbacks: ChatCallbacks;
  setView: (view: ViewName) => void;
  dmPeer: unknown;
  openGroup: unknown;
  openDm: (peer: unknown) => void;
  openGroupView: (group: unknown) => void;
  closeDm: () => void;
  closeGroup: () => void;
  setUnread: (update: (c: UnreadCounts) => UnreadCounts) => void;
  notifyDesktop: (title: string, body: string) => void;
  onSwitchChange: (name: SwitchName, value: boolean | number | string) => void;
  onHotkeyChange: (which: "hotkey" | "voiceHotkey", accelerator: string) => void;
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

/** Until the settings panel lands: the language choice and sign-out, wired to the root's own operations. */
function SettingsPlaceholder({ ctx }: { ctx: ViewContext }) {
  const { t, lang, languages, setLanguage } = useI18n();
  return (
    <Placeholder name="settings">
      <div className="row">
        <label htmlFor="settings-language">{t("settings.language")}</label>
        <select
          id="settings-language"
          className="field field-inline"
          value={lang}
          onChange={(e) => setLanguage(e.target.value)}
        >
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
      </div>
      <div className="row">
        <button type="button" className="btn-ghost" onClick={ctx.onReplayOnboarding}>
          {t("settings.replay_tour")}
        </button>
      </div>
      <div className="row">
        <button type="button" className="btn-danger" onClick={ctx.onLogout}>
          {t("settings.signout")}
        </button>
      </div>
    </Placeholder>
  );
}

export function renderView(view: ViewName, ctx: ViewContext) {
  switch (view) {
    case "settings":
      return <SettingsPlaceholder ctx={ctx} />;
    case "dm":
      return ctx.dmPeer ? <Placeholder name="dm" /> : null;
    case "group":
      return ctx.openGroup ? <Placeholder name="group" /> : null;
    default:
      return <Placeholder name={view} />;
  }
}
