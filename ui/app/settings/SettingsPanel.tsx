// The settings view: five tabs of rows. The panel keeps no switch of its own; it shows what the root
// hands it and calls the root's change operations.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { appVersion } from "../../host";
import { AccountSection, LegalLinks, PrivacySwitches } from "../../account";
import { useI18n } from "../../core/i18n/react";
import {
  DEFAULT_HOTKEY,
  DEFAULT_VOICE_HOTKEY,
  PREF,
  readSettingsTab,
  SETTINGS_TABS,
  type PreferenceStore,
  type SettingsTab,
} from "../../core/prefs";
import type { UserRecord } from "../../core/types";
import { Row, Section, Separator, SwitchRow } from "../../core/controls";
import { HotkeyField } from "./HotkeyField";
import { PersonaPicker } from "../../assistant";
import "./settings.css";

/**
 * Places kept for rows whose features arrive separately; each is drawn where the layout puts it once
 * its feature hands it in.
 */
export interface SettingsSlots {
  autostart?: ReactNode;
  /** Spoken answers and their volume, with the missing-voice line. */
  tts?: ReactNode;
  bargeIn?: ReactNode;
  mic?: ReactNode;
  voiceUsage?: ReactNode;
  ttsNoVoice?: ReactNode;
  hud?: ReactNode;
  gamepad?: ReactNode;
  profiles?: ReactNode;
  steamLibrary?: ReactNode;
  gameRequest?: ReactNode;
}

export interface SettingsPanelProps {
  prefs: PreferenceStore;
  user: UserRecord;
  hotkey: string;
  voiceHotkey: string;
  streamerMode: boolean;
  notifDesktop: boolean;
  notifSound: boolean;
  readReceipts: boolean;
  onHotkeyChange: (accelerator: string) => void;
  onVoiceHotkeyChange: (accelerator: string) => void;
  onStreamerChange: (on: boolean) => void;
  onNotifChange: (on: boolean) => void;
  onNotifSoundChange: (on: boolean) => void;
  onReadReceiptsChange: (on: boolean) => void;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
  onReplayOnboarding: () => void;
  onLogout: () => void;
  slots?: SettingsSlots;
}

const TAB_LABEL = {
  account: "settings.account",
  app: "settings.app",
  social: "settings.social",
  personal: "settings.personal",
  system: "settings.system",
} as const;

/** The application's version text: null until the host answers, "unknown" when it cannot. */
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(typeof v === "string" && v !== "" ? v : "unknown"),
      () => live && setVersion("unknown"),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { t, lang, languages, setLanguage } = useI18n();
  const { prefs, user, slots = {} } = props;
  const [tab, setTab] = useState<SettingsTab>(() => readSettingsTab(prefs));
  const version = useAppVersion();
  const id = useId();
  const tabRefs = useRef<Partial<Record<SettingsTab, HTMLButtonElement | null>>>({});

  const select = (next: SettingsTab) => {
    setTab(next);
    prefs.set(PREF.settingsTab, next);
  };

  // Arrow keys move between tabs, as in any tab list.
  const onTabKey = (e: KeyboardEvent) => {
    const i = SETTINGS_TABS.indexOf(tab);
    let j: number | null = null;
    if (e.key === "ArrowRight") j = (i + 1) % SETTINGS_TABS.length;
    else if (e.key === "ArrowLeft") j = (i + SETTINGS_TABS.length - 1) % SETTINGS_TABS.length;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = SETTINGS_TABS.length - 1;
    if (j === null) return;
    e.preventDefault();
    select(SETTINGS_TABS[j]);
    tabRefs.current[SETTINGS_TABS[j]]?.focus();
  };

  let body: ReactNode;
  switch (tab) {
    case "account":
      body = (
        <>
          <Row label={t("settings.display_name")}>{user.displayName || "—"}</Row>
          <Row label={t("settings.email")}>{user.email || "—"}</Row>
          <AccountSection user={user} onUserUpdate={props.onUserUpdate} onLogout={props.onLogout} />
        </>
      );
      break;
    case "app":
      body = (
        <>
          <Row label={t("settings.language")} labelFor={`${id}-lang`}>
            <select
              id={`${id}-lang`}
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
          </Row>
          {slots.autostart}
          <SwitchRow
            label={t("settings.streamer")}
            description={t("settings.streamer_desc")}
            checked={props.streamerMode}
            onChange={props.onStreamerChange}
          />
          {slots.tts}
          {slots.bargeIn}
          {slots.mic}
          {slots.voiceUsage}
          {slots.ttsNoVoice}
          {slots.hud}
          {slots.gamepad}
        </>
      );
      break;
    case "social":
      body = (
        <>
          <SwitchRow
            label={t("settings.notif_desktop")}
            checked={props.notifDesktop}
            onChange={props.onNotifChange}
            description={t("settings.notif_desktop_desc")}
          />
          <SwitchRow
            label={t("settings.notif_sound")}
            checked={props.notifSound}
            disabled={!props.notifDesktop}
            onChange={props.onNotifSoundChange}
          />
          <Separator />
          <SwitchRow
            label={t("settings.read_receipts")}
            checked={props.readReceipts}
            onChange={props.onReadReceiptsChange}
            description={t("settings.read_receipts_desc")}
          />
          <Separator />
          <PrivacySwitches user={user} onUserUpdate={props.onUserUpdate} />
        </>
      );
      break;
    case "personal":
      body = (
        <>
          <PersonaPicker user={user} onUserUpdate={props.onUserUpdate} />
          {slots.profiles}
        </>
      );
      break;
    case "system":
      body = (
        <>
          <div className="settings-row">
            <span className="settings-label" id={`${id}-hk`}>
              {t("settings.hotkey")}
            </span>
            <HotkeyField
              value={props.hotkey}
              onChange={props.onHotkeyChange}
              defaultValue={DEFAULT_HOTKEY}
              labelledBy={`${id}-hk`}
            />
          </div>
          <div className="settings-row">
            <span className="settings-label" id={`${id}-vhk`}>
              {t("settings.voice_hotkey")}
            </span>
            <HotkeyField
              value={props.voiceHotkey}
              onChange={props.onVoiceHotkeyChange}
              defaultValue={DEFAULT_VOICE_HOTKEY}
              labelledBy={`${id}-vhk`}
            />
          </div>
          <Row label={t("settings.version")}>
            <span className="settings-version">{version ?? "…"}</span>
          </Row>
          <div className="settings-row">
            <button type="button" className="btn-link" onClick={props.onReplayOnboarding}>
              {t("settings.replay_tour")} →
            </button>
          </div>
          {slots.steamLibrary}
          {slots.gameRequest}
          <Section title={t("settings.legal")}>
            <LegalLinks />
          </Section>
        </>
      );
      break;
  }

  return (
    <section className="view settings" data-view="settings" aria-label={t("header.settings_tooltip")}>
      <div className="settings-tabs" role="tablist" onKeyDown={onTabKey}>
        {SETTINGS_TABS.map((k) => (
          <button
            key={k}
            ref={(el) => {
              tabRefs.current[k] = el;
            }}
            type="button"
            role="tab"
            id={`${id}-tab-${k}`}
            aria-selected={tab === k}
            aria-controls={`${id}-panel`}
            tabIndex={tab === k ? 0 : -1}
            className="settings-tab"
            onClick={() => select(k)}
          >
            {t(TAB_LABEL[k])}
          </button>
        ))}
      </div>
      <div className="settings-body" role="tabpanel" id={`${id}-panel`} aria-labelledby={`${id}-tab-${tab}`} data-tab={tab}>
        {body}
      </div>
    </section>
  );
}

