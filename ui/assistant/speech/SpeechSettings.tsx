// The spoken-answer rows of the settings' app tab: the read-aloud switch, its volume, and the line
// shown when the system has no voice for the interface language.
import { useEffect, useId, useState } from "react";
import { openSpeechSettings } from "../../host";
import { Row, SwitchRow } from "../../core/controls";
import { useEngineAvailable } from "../engines";
import { logDebug, logError, useI18n } from "../foundation";
import { chooseVoice, systemVoices } from "./playback";
import "../assistant.css";

export interface TtsRowsProps {
  ttsEnabled: boolean;
  ttsVolume: number;
  onTtsChange: (on: boolean) => void;
  onTtsVolumeChange: (volume: number) => void;
}

export function TtsRows({ ttsEnabled, ttsVolume, onTtsChange, onTtsVolumeChange }: TtsRowsProps) {
  const { t } = useI18n();
  const id = useId();
  const percent = Math.round(ttsVolume * 100);
  const available = useEngineAvailable("speech");
  return (
    <>
      <SwitchRow
        label={t("settings.tts")}
        checked={ttsEnabled}
        onChange={onTtsChange}
        description={available ? undefined : t("engine.speech_unavailable")}
      />
      <Row label={t("settings.tts_volume")} labelFor={`${id}-vol`}>
        <span className="volume">
          <input
            id={`${id}-vol`}
            className="volume-slider"
            type="range"
            min={0}
            max={100}
            step={5}
            value={percent}
            onChange={(e) => onTtsVolumeChange(Number(e.target.value) / 100)}
          />
          <span className="volume-value">{percent}%</span>
        </span>
      </Row>
    </>
  );
}

/** Whether the system synthesizer has a voice for the language; assumed yes until known. */
function useHasVoice(lang: string): boolean {
  const [has, setHas] = useState(true);
  useEffect(() => {
    let live = true;
    systemVoices()
      .then((voices) => live && setHas(chooseVoice(voices, lang) !== null))
      .catch((e) => logDebug("list system voices failed:", e));
    return () => {
      live = false;
    };
  }, [lang]);
  return has;
}

export function TtsNoVoiceRow({ ttsEnabled }: { ttsEnabled: boolean }) {
  const { t, lang } = useI18n();
  const hasVoice = useHasVoice(lang);
  if (!ttsEnabled || hasVoice) return null;
  return (
    <div className="settings-row tts-no-voice">
      <span className="settings-desc">{t("settings.tts_no_voice")}</span>
      <button
        type="button"
        className="btn-link"
        onClick={() => openSpeechSettings().catch((e) => logError("open speech settings failed:", e))}
      >
        {t("settings.tts_install")}
      </button>
    </div>
  );
}
