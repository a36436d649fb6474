// One entry of the conversation: role line with copy, screenshot thumbnail, video slot, Markdown.
import { memo, type ReactNode } from "react";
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
}

function copy(text: string) {
  navigator.clipboard?.writeText(text).catch((e) => logWarn("copy answer failed:", e));
}

export const MessageEntry = memo(function MessageEntry({ message: m, renderVideo, streaming, onRetry, onOpenImage }: MessageEntryProps) {
  const { t } = useI18n();
  const canCopy = m.role === "assistant" && m.content !== "" && !m.isError;
  return (
    <div className={`entry entry-${m.role}${m.isError ? " entry-error" : ""}`} data-entry-id={m.id}>
      <div className="entry-head">
        <span className="entry-role">{t(m.role === "user" ? "chat.you" : "chat.assistant").toLocaleUpperCase()}</span>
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
      {onRetry ? (
        <button type="button" className="btn-ghost entry-retry" onClick={() => onRetry(m.id)}>
          {t("chat.retry")}
        </button>
      ) : null}
    </div>
  );
});
