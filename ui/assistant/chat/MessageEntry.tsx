// One entry of the conversation: role line with copy, screenshot thumbnail, video slot, Markdown.
import { memo, useSyncExternalStore, type ReactNode } from "react";
import type { AnswerSpeaker } from "../speech/answerSpeech";
import { logWarn, useI18n } from "../foundation";
import type { ChatMessage } from "./types";
import { Markdown } from "../parts";
import { VideoEmbed } from "../video";

export interface MessageEntryProps {
  message: ChatMessage;
  renderVideo?: (videoId: string) => ReactNode;
  /** The answer is still arriving: its unfinished end is shown without raw syntax. */
  streaming?: boolean;
  /** Shows a screenshot enlarged inside the window. */
  onOpenImage?: (dataUrl: string) => void;
  /** Offered on a failed answer: asks its question again. */
  onRetry?: (answerId: string) => void;
  /** Offered on the newest answer: asks its question again for a new answer. */
  onRegenerate?: (answerId: string) => void;
  /** Offered on the newest answer when it was stopped: asks for the rest. */
  onContinue?: () => void;
  /** Offered when a video was not found: the same question answered in text. */
  onTextAnswer?: (answerId: string) => void;
  /** Reads one answer aloud on request, with its speaking mark. */
  speaker?: AnswerSpeaker;
}

const noSpeaker = () => () => undefined;

/** How this entry's read-aloud stands: null, or speaking / silent (no audio output) / failed. */
function useEntrySpeech(speaker: AnswerSpeaker | undefined, id: string) {
  const entry = useSyncExternalStore(
    speaker ? (fn) => speaker.onEntrySpeechChange(fn) : noSpeaker,
    () => speaker?.entrySpeech() ?? null,
  );
  return entry?.id === id ? entry.state : null;
}

function copy(text: string) {
  navigator.clipboard?.writeText(text).catch((e) => logWarn("copy answer failed:", e));
}

export const MessageEntry = memo(function MessageEntry({
  message: m,
  renderVideo,
  streaming,
  onRetry,
  onRegenerate,
  onContinue,
  onTextAnswer,
  speaker,
  onOpenImage,
}: MessageEntryProps) {
  const { t } = useI18n();
  const canCopy = m.role === "assistant" && m.content !== "" && !m.isError && !streaming;
  const speech = useEntrySpeech(speaker, m.id);
  const speaking = speech === "speaking";
  const canSpeak = canCopy && !m.videoMissed && !!speaker;
  return (
    <div
      className={`entry entry-${m.role}${m.isError ? " entry-error" : ""}${speaking ? " entry-speaking" : ""}`}
      data-entry-id={m.id}
    >
      <div className="entry-head">
        <span className="entry-role">{t(m.role === "user" ? "chat.you" : "chat.assistant").toLocaleUpperCase()}</span>
        {speaking ? (
          <span className="entry-speaking-mark" role="status">
            <span aria-hidden="true">🔊 </span>
            {t("chat.speaking")}
          </span>
        ) : null}
        {canSpeak ? (
          <button
            type="button"
            className="entry-speak"
            aria-pressed={speaking}
            onClick={() => (speaking ? speaker!.stopEntry() : void speaker!.speakEntry(m.id, m.content))}
          >
            {t(speaking ? "chat.stop_reading" : "chat.read_aloud")}
          </button>
        ) : null}
        {canCopy ? (
          <button type="button" className="entry-copy" onClick={() => copy(m.content)}>
            {t("chat.copy")}
          </button>
        ) : null}
      </div>
      {m.imageData ? (
        <button type="button" className="entry-thumb" aria-label={t("chat.enlarge_screenshot")} onClick={() => onOpenImage?.(m.imageData!)}>
          <img src={m.imageData} alt={t("chat.screenshot_caption")} />
        </button>
      ) : null}
      {m.videoId ? (
        <div className="entry-video">{renderVideo ? renderVideo(m.videoId) : <VideoEmbed videoId={m.videoId} />}</div>
      ) : null}
      {m.content !== "" ? (
        <Markdown text={m.content} className={m.isError ? "md-error" : undefined} streaming={streaming} />
      ) : m.interrupted ? null : (
        <span className="entry-waiting pulse" aria-busy="true">
          …
        </span>
      )}
      {m.interrupted ? <div className="entry-interrupted">{t("chat.interrupted")}</div> : null}
      {speech === "silent" || speech === "failed" ? (
        <div className="entry-note" role="status">
          {t(speech === "silent" ? "chat.no_audio_output" : "chat.read_aloud_failed")}
        </div>
      ) : null}
      {onRetry ? (
        <button type="button" className="btn-ghost entry-retry" onClick={() => onRetry(m.id)}>
          {t("chat.retry")}
        </button>
      ) : null}
      {onTextAnswer || onContinue || onRegenerate ? (
        <div className="entry-actions">
          {onTextAnswer ? (
            <button type="button" className="btn-ghost entry-text-answer" onClick={() => onTextAnswer(m.id)}>
              {t("chat.text_answer")}
            </button>
          ) : null}
          {onContinue ? (
            <button type="button" className="btn-ghost entry-continue" onClick={onContinue}>
              {t("chat.continue")}
            </button>
          ) : null}
          {onRegenerate ? (
            <button type="button" className="btn-ghost entry-regenerate" onClick={() => onRegenerate(m.id)}>
              {t("chat.regenerate")}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
});
