// The voice button of the composer row: its sign and tooltip follow the hands-free state.
import { useI18n } from "../foundation";
import "./voice.css";

export interface VoiceButtonProps {
  active: boolean;
  userSpeaking: boolean;
  transcribing: boolean;
  blocked: boolean;
  /** A screenshot is being taken. */
  capturing: boolean;
  onToggle: () => void;
}

export function VoiceButton(p: VoiceButtonProps) {
  const { t } = useI18n();
  let sign = "🎤";
  let tip = t(p.active ? "chat.voice_loop_on" : "chat.voice_loop_off");
  let look = p.active ? (p.userSpeaking ? "speaking" : "on") : "off";
  if (p.blocked) {
    sign = "🚫";
    tip = t("voice.quota_blocked");
    look = "blocked";
  } else if (p.transcribing) {
    sign = "⋯";
    look = p.active ? "transcribing" : "off";
  }
  const pulsing = look === "speaking" || look === "transcribing";
  return (
    <button
      type="button"
      className={`btn-icon voice-button${pulsing ? " pulse" : ""}`}
      data-voice={look}
      title={tip}
      aria-label={tip}
      aria-pressed={p.active}
      disabled={p.blocked || p.capturing}
      onClick={p.onToggle}
    >
      {sign}
    </button>
  );
}
