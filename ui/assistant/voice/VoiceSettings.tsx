// The voice rows of the settings' app tab: barge-in, the microphone and today's voice usage.
import { useEngineAvailable } from "../engines";
import { SwitchRow, useI18n, type UserRecord } from "../foundation";
import { voiceUsageTone } from "./voiceUsage";
import { MicrophonePicker, type MicDevices } from "./MicrophonePicker";

export function BargeInRow({ checked, onChange }: { checked: boolean; onChange: (on: boolean) => void }) {
  const { t } = useI18n();
  const available = useEngineAvailable("transcription");
  return (
    <SwitchRow
      label={t("settings.barge_in")}
      description={available ? t("settings.barge_in_desc") : t("engine.voice_unavailable")}
      checked={checked}
      onChange={onChange}
    />
  );
}

export function VoiceUsageRow({ user }: { user: UserRecord }) {
  const { t } = useI18n();
  const usage = user.voiceUsage;
  if (!usage) return null;
  return (
    <div className="settings-row">
      <span className="settings-label">{t("settings.voice_usage")}</span>
      <span className={`settings-value usage-${voiceUsageTone(usage)}`} data-voice-usage>
        {usage.used} / {usage.limit}
      </span>
    </div>
  );
}

export interface VoiceSettingsSlots {
  bargeIn: React.ReactNode;
  mic: React.ReactNode;
  voiceUsage: React.ReactNode;
}

/** The three rows, ready for the settings panel's slots. */
export function voiceSettingsSlots(p: {
  user: UserRecord;
  bargeIn: boolean;
  onBargeInChange: (on: boolean) => void;
  micId: string;
  onMicChange: (deviceId: string) => void;
  devices?: MicDevices;
}): VoiceSettingsSlots {
  return {
    bargeIn: <BargeInRow checked={p.bargeIn} onChange={p.onBargeInChange} />,
    mic: <MicrophonePicker value={p.micId} onChange={p.onMicChange} devices={p.devices} />,
    voiceUsage: <VoiceUsageRow user={p.user} />,
  };
}
