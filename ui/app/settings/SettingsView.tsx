// The settings view: the panel with the rows each feature hands in, wired to the root's operations.
import {
  HudRow,
  TtsNoVoiceRow,
  TtsRows,
  voiceSettingsSlots,
} from "../../assistant";
import { Section } from "../../core/controls";
import { useI18n } from "../../core/i18n/react";
import { GameProfiles, GameRequestForm } from "../../game";
import type { ViewContext } from "../views";
import { AutostartRow } from "./AutostartRow";
import { GamepadRow } from "./GamepadRow";
import { SettingsPanel } from "./SettingsPanel";

export function SettingsView({ ctx }: { ctx: ViewContext }) {
  const { t } = useI18n();
  const s = ctx.switches;
  const change = ctx.onSwitchChange;
  return (
    <SettingsPanel
      prefs={ctx.prefs}
      user={ctx.user}
      hotkey={s.hotkey}
      voiceHotkey={s.voiceHotkey}
      streamerMode={s.streamerMode}
      notifDesktop={s.notifDesktop}
      notifSound={s.notifSound}
      readReceipts={s.readReceipts}
      onHotkeyChange={(a) => a && ctx.onHotkeyChange("hotkey", a)}
      onVoiceHotkeyChange={(a) => a && ctx.onHotkeyChange("voiceHotkey", a)}
      onStreamerChange={(v) => change("streamerMode", v)}
      onNotifChange={(v) => change("notifDesktop", v)}
      onNotifSoundChange={(v) => change("notifSound", v)}
      onReadReceiptsChange={(v) => change("readReceipts", v)}
      onUserUpdate={ctx.onUserUpdate}
      onReplayOnboarding={ctx.onReplayOnboarding}
      onLogout={ctx.onLogout}
      slots={{
        autostart: <AutostartRow />,
        profiles: (
          <GameProfiles user={ctx.user} supportedGames={ctx.game.supportedGames} onUserUpdate={ctx.onUserUpdate} />
        ),
        steamLibrary: (
          <Section title={t("settings.steam_library")}>
            <button type="button" className="btn-link" onClick={() => ctx.setView("library")}>
              {t("settings.steam_library_open")} →
            </button>
          </Section>
        ),
        gameRequest: (
          <Section title={t("gamereq.section")}>
            <GameRequestForm />
          </Section>
        ),
        gamepad: <GamepadRow checked={s.gamepadEnabled} onChange={(v) => change("gamepadEnabled", v)} />,
        tts: (
          <TtsRows
            ttsEnabled={s.ttsEnabled}
            ttsVolume={s.ttsVolume}
            onTtsChange={(v) => change("ttsEnabled", v)}
            onTtsVolumeChange={(v) => change("ttsVolume", v)}
          />
        ),
        ttsNoVoice: <TtsNoVoiceRow ttsEnabled={s.ttsEnabled} />,
        hud: <HudRow hudEnabled={s.hudEnabled} onHudChange={(v) => change("hudEnabled", v)} />,
        ...voiceSettingsSlots({
          user: ctx.user,
          bargeIn: s.bargeInEnabled,
          onBargeInChange: (v) => change("bargeInEnabled", v),
          micId: s.selectedMicId,
          onMicChange: (id) => change("selectedMicId", id),
        }),
      }}
    />
  );
}
