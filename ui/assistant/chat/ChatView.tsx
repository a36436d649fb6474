// The chat view: the conversation, the quota line, the level bar, the attachment and the composer.
// What asking does lives in the root's question flow (`useChatFlow`); this view renders it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ChatState, SpoilerLevel } from "./types";
import { useI18n, useMounted, type UsageRecord, type UserRecord } from "../foundation";
import { SpoilerLevelBar } from "../persona/SpoilerLevelBar";
import { MessageEntry } from "./MessageEntry";
import { useQuestionState } from "./questionFlow";
import type { ChatUpdate } from "./state";
import type { ChatFlow } from "./useChatFlow";
import type { AnswerSpeaker } from "../speech/answerSpeech";
import { VoiceButton } from "../voice/VoiceButton";
import "../assistant.css";
import { IconButton } from "../../core/IconButton";

/** How near the bottom (in pixels) still counts as being at it. */
const BOTTOM_SLACK = 24;

export const SUGGESTIONS = ["chat.suggest.whatnow", "chat.suggest.where", "chat.suggest.solve"] as const;

/** The screenshot mark-up step: shows the overlay and reports the marked-up image, or null to cancel. */
export type Annotate = (image: string, done: (result: string | null) => void) => ReactNode;

export interface ChatViewProps {
  user: UserRecord;
  usage: UsageRecord | null;
  chat: ChatState;
  setChat: ChatUpdate;
  /** The root's question flow and hands-free mode. */
  flow: ChatFlow;
  detectedGame?: { name: string } | null;
  /** Reads single answers aloud on request. */
  speaker?: AnswerSpeaker;
  annotate?: Annotate;
  renderVideo?: (videoId: string) => ReactNode;
}

export function quotaText(usage: UsageRecord | null, t: (k: string, p?: Record<string, string | number>) => string) {
  if (!usage || usage.limit == null || usage.remaining == null) return null;
  const r = usage.remaining;
  if (!(r >= 0 && r <= 2)) return null;
  return r === 0 ? t("chat.quota_used") : t("chat.quota_remaining", { n: r });
}

export function ChatView(props: ChatViewProps) {
  const { t } = useI18n();
  const { chat, setChat, usage, user, flow } = props;
  const question = flow.question;
  const handsFree = flow.handsFree;
  const { draft: composer, attachment, answering, capturing } = useQuestionState(question);
  const [annotating, setAnnotating] = useState<string | null>(null);
  const [showJump, setShowJump] = useState(false);
  /** A screenshot of the conversation shown enlarged over the chat. */
  const [viewing, setViewing] = useState<string | null>(null);
  /** Whether the list follows new content: true while the player is at its bottom. */
  const following = useRef(true);
  const mounted = useMounted();
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    input.current?.focus();
  }, []);

  // Asking (from here, by voice or from the gamepad) is the player's own move to the newest entry:
  // marked as the question starts, before its entries arrive.
  useEffect(() => {
    let was = question.getState().answering;
    return question.subscribe(() => {
      const now = question.getState().answering;
      if (now && !was) following.current = true;
      was = now;
    });
  }, [question]);
  // When the answer is over the composer takes the focus back.
  const wasAnswering = useRef(answering);
  useEffect(() => {
    if (!answering && wasAnswering.current) input.current?.focus();
    wasAnswering.current = answering;
  }, [answering]);

  // Leaving the chat ends hands-free mode and stops the sentence being spoken; the answer's later
  // sentences still follow. A draft not sent goes with the view.
  const { leave } = flow;
  useEffect(
    () => () => {
      leave();
      question.setDraft("");
      question.attach(null);
    },
    [leave, question],
  );

  const takeScreenshot = async () => {
    const shot = await question.screenshot();
    if (!shot || !mounted.current) return;
    if (props.annotate) setAnnotating(shot);
    else question.attach(shot);
  };
  // The list follows new entries and streamed pieces only while the player is at its bottom; a
  // player who scrolled up to read keeps their place and is offered a way back down.
  const firstId = chat.messages[0]?.id;
  useLayoutEffect(() => {
    following.current = true; // another conversation: start at its end
  }, [firstId, chat.conversationId]);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (following.current) {
      el.scrollTop = el.scrollHeight;
      setShowJump(false);
    } else if (el.scrollHeight - el.scrollTop - el.clientHeight > BOTTOM_SLACK) {
      setShowJump(true);
    }
    // The end of an answer (finished or stopped) renders it once more, unhealed, with its notes
    // under it: a list that follows shows those too.
  }, [chat.messages, answering]);

  const onListScroll = () => {
    const el = list.current;
    if (!el) return;
    following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_SLACK;
    if (following.current) setShowJump(false);
  };

  const jumpToLatest = () => {
    const el = list.current;
    following.current = true;
    setShowJump(false);
    if (el) el.scrollTop = el.scrollHeight;
  };

  const trimmed = composer.trim();
  const sendDisabled = !attachment && (trimmed === "" || answering);
  const last = chat.messages[chat.messages.length - 1];
  const streamingId = answering && last?.role === "assistant" ? last.id : null;
  const retryId = !answering && last?.isError ? last.id : null;
  const quota = quotaText(usage, t);
  // While the mark-up overlay or an enlarged screenshot covers the chat, nothing behind takes focus.
  const covered = !!annotating || !!viewing;
  const setLevel = (level: SpoilerLevel) =>
    setChat((s) => ({ ...s, spoilerLevel: level, textLevel: s.spoilerLevel === "video" ? s.textLevel : s.spoilerLevel }));
  // The newest answer, finished: it can be asked for again (regenerated), a stopped one continued,
  // a video that was not found answered in text.
  const lastAnswerId = !answering && last?.role === "assistant" && !last.isError && chat.messages.length > 1 ? last.id : null;

  return (
    <section className="view chat-view" data-view="chat">
      {annotating && props.annotate
        ? props.annotate(annotating, (result) => {
            setAnnotating(null);
            if (result) question.attach(result);
            input.current?.focus();
          })
        : null}
      {viewing ? <ImageLayer src={viewing} onClose={() => { setViewing(null); input.current?.focus(); }} /> : null}
      <div className="chat-list-wrap" inert={covered}>
      <div className="chat-list" ref={list} aria-live="polite" onScroll={onListScroll}>
        {chat.messages.length === 0 ? (
          <div className="chat-empty">
            <div className="chat-empty-title">{t("chat.empty_title")}</div>
            <div className="chat-empty-hint">{t("chat.empty_hint")}</div>
            {props.detectedGame ? (
              <div className="suggestions">
                {SUGGESTIONS.map((key) => (
                  <button
                    key={key}
                    type="button"
                    className="suggestion"
                    disabled={answering || capturing}
                    onClick={() => void question.quickAsk(key)}
                  >
                    <span aria-hidden="true">📷</span> {t(key)}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
        ) : (
          chat.messages.map((m) => (
            <MessageEntry
              key={m.id}
              message={m}
              renderVideo={props.renderVideo}
              streaming={m.id === streamingId}
              onRetry={m.id === retryId ? (id) => void question.retry(id) : undefined}
              onRegenerate={m.id === lastAnswerId && !m.videoMissed ? (id) => void question.retry(id) : undefined}
              onContinue={m.id === lastAnswerId && m.interrupted ? () => void question.ask(t("chat.continue_prompt")) : undefined}
              onTextAnswer={m.id === lastAnswerId && m.videoMissed ? (id) => void question.retry(id) : undefined}
              speaker={props.speaker}
              onOpenImage={setViewing}
            />
          ))
        )}
      </div>
      {showJump ? (
        <button type="button" className="chat-jump" onClick={jumpToLatest}>
          {t("chat.jump_latest")}
        </button>
      ) : null}
      </div>
      {quota ? <div className="quota-line">{quota}</div> : null}
      <div className="chat-levels" inert={covered}>
        <SpoilerLevelBar level={chat.spoilerLevel} persona={user.persona} onChange={setLevel} />
      </div>
      {attachment ? (
        <div className="attachment" inert={covered}>
          <img src={attachment} alt="" />
          <IconButton bare className="attachment-remove" label={t("chat.remove_screenshot")} icon="×" onClick={() => question.attach(null)} />
          <span className="attachment-text">{t("chat.screenshot_attached")}</span>
        </div>
      ) : null}
      <div className="composer" inert={covered}>
        <VoiceButton
          active={handsFree.active}
          userSpeaking={handsFree.userSpeaking}
          transcribing={handsFree.transcribing}
          blocked={!!user.voiceUsage?.blocked}
          capturing={capturing}
          onToggle={handsFree.toggleHandsFree}
        />
        <IconButton
          className="composer-shot"
          label={t("chat.screenshot_tooltip")}
          icon={capturing ? "…" : "📷"}
          disabled={capturing || answering || handsFree.userSpeaking}
          onClick={() => void takeScreenshot()}
        />
        <input
          ref={input}
          className="field composer-input"
          type="text"
          data-autofocus
          value={composer}
          placeholder={t(attachment ? "chat.placeholder_image" : "chat.placeholder")}
          onChange={(e) => question.setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void question.ask();
            }
          }}
        />
        {answering ? (
          <button type="button" className="btn-ghost composer-stop" onClick={question.stop}>
            {t("chat.stop")}
          </button>
        ) : (
          <button type="button" className="btn-primary composer-send" disabled={sendDisabled} onClick={() => void question.ask()}>
            {t("chat.send")}
          </button>
        )}
      </div>
    </section>
  );
}

/** A screenshot enlarged over the chat; Escape or × closes it. */
function ImageLayer({ src, onClose }: { src: string; onClose: () => void }) {
  const { t } = useI18n();
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <div
      className="image-layer"
      role="dialog"
      aria-modal="true"
      aria-label={t("chat.enlarge_screenshot")}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <img src={src} alt={t("chat.screenshot_caption")} />
      <IconButton ref={close} className="image-layer-close" label={t("chat.close_screenshot")} icon="×" onClick={onClose} />
    </div>
  );
}
