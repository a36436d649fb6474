// The chat view: the conversation, the quota line, the level bar, the attachment and the composer.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ChatState, SpoilerLevel } from "./types";
import { captureScreen } from "../../host";
import { logError, useI18n, useMounted, type UsageRecord, type UserRecord } from "../foundation";
import { SpoilerLevelBar } from "../persona/SpoilerLevelBar";
import type { AnswerSpeaker } from "../speech";
import { runQuestion, type HudReading, type VideoSearch } from "./ask";
import { MessageEntry } from "./MessageEntry";
import type { ChatUpdate } from "./state";
import { useHandsFree, type MakeDetector, type VoiceSpeech } from "../voice/useHandsFree";
import { VoiceButton } from "../voice/VoiceButton";
import type { Transcribe } from "../voice/transcribe";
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
  onUserUpdate: (user: UserRecord) => void;
  onUsageChange: (usage: UsageRecord | null) => void;
  detectedGame?: { name: string } | null;
  /** The game the next question is about, or null. */
  gameContext?: string | null;
  scanHudNow?: () => Promise<HudReading | null>;
  /** The root's slots for the gamepad panel and the voice shortcut. */
  quickAskRef?: { current: ((key: string) => void) | null };
  readAloudRef?: { current: (() => void) | null };
  capture?: () => Promise<string>;
  annotate?: Annotate;
  /** The client's speaker; it outlives this view. */
  speech?: AnswerSpeaker;
  videoSearch?: VideoSearch;
  renderVideo?: (videoId: string) => ReactNode;
  /** Hands-free voice input: the chosen microphone, barge-in and the root's slot for the shortcut. */
  voice?: ChatVoice;
}

/** The spoken answers as hands-free mode sees them: the speaking mark, barge-in and stopping. */
const speakerForVoice = (speaker: AnswerSpeaker): VoiceSpeech => ({
  speaking: () => speaker.speaking,
  interrupt: () => speaker.bargeIn(),
  stop: () => speaker.endHandsFree(),
});

export interface ChatVoice {
  micId: string;
  bargeIn: boolean;
  toggleRef?: { current: (() => void) | null };
  speech?: VoiceSpeech;
  makeDetector?: MakeDetector;
  transcribe?: Transcribe;
}

export function quotaText(usage: UsageRecord | null, t: (k: string, p?: Record<string, string | number>) => string) {
  if (!usage || usage.limit == null) return null;
  const r = usage.remaining;
  if (!(r >= 0 && r <= 2)) return null;
  return r === 0 ? t("chat.quota_used") : t("chat.quota_remaining", { n: r });
}

export function ChatView(props: ChatViewProps) {
  const { t, lang } = useI18n();
  const { chat, setChat, usage, user } = props;
  const [composer, setComposer] = useState("");
  const [attachment, setAttachment] = useState<string | null>(null);
  const [answering, setAnswering] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [annotating, setAnnotating] = useState<string | null>(null);
  const [showJump, setShowJump] = useState(false);
  /** A screenshot of the conversation shown enlarged over the chat. */
  const [viewing, setViewing] = useState<string | null>(null);
  /** The stream of the question in progress, for Stop. */
  const stopper = useRef<AbortController | null>(null);
  /** Whether the list follows new content: true while the player is at its bottom. */
  const following = useRef(true);

  // Synchronous mirrors: a second press in the same tick must already see the flag.
  const answeringRef = useRef(false);
  const capturingRef = useRef(false);
  const mounted = useMounted();
  const latest = useRef({ props, composer, attachment, lang });
  latest.current = { props, composer, attachment, lang };
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    input.current?.focus();
  }, []);

  const setAnsweringFlag = useCallback(
    (v: boolean) => {
      answeringRef.current = v;
      if (mounted.current) setAnswering(v);
    },
    [mounted],
  );
  const setCapturingFlag = useCallback(
    (v: boolean) => {
      capturingRef.current = v;
      if (mounted.current) setCapturing(v);
    },
    [mounted],
  );

  const askQuestion = useCallback(
    async (givenText?: string, givenImage?: string | null, replaces?: readonly string[]) => {
      const cur = latest.current;
      const text = (givenText ?? cur.composer).trim();
      const image = givenImage !== undefined ? givenImage : cur.attachment;
      if ((!text && !image) || answeringRef.current) return;
      if (!replaces) {
        setComposer("");
        setAttachment(null);
      }
      setAnsweringFlag(true);
      // Asking is the player's own move to the newest entry.
      following.current = true;
      const controller = new AbortController();
      stopper.current = controller;
      const p = cur.props;
      try {
        await runQuestion(
          {
            chat: () => latest.current.props.chat,
            setChat: p.setChat,
            t,
            lang: () => latest.current.lang,
            gameContext: () => latest.current.props.gameContext ?? null,
            scanHudNow: p.scanHudNow,
            onUserUpdate: (u) => latest.current.props.onUserUpdate(u),
            onUsageChange: (u) => latest.current.props.onUsageChange(u),
            speech: p.speech,
            videoSearch: p.videoSearch,
            signal: controller.signal,
            replaces,
          },
          text,
          image ?? null,
        );
      } finally {
        if (stopper.current === controller) stopper.current = null;
        setAnsweringFlag(false);
        if (mounted.current) input.current?.focus();
      }
    },
    [t, mounted, setAnsweringFlag],
  );

  const stop = () => {
    stopper.current?.abort();
    props.speech?.bargeIn();
  };

  /** Asks a failed question again in place of the failed pair. */
  const retry = useCallback(
    (answerId: string) => {
      const msgs = latest.current.props.chat.messages;
      const at = msgs.findIndex((m) => m.id === answerId);
      const question = msgs[at - 1];
      if (at < 1 || question?.role !== "user") return;
      const onlyImage = !!question.imageData && question.content === t("chat.screenshot_caption");
      void askQuestion(onlyImage ? "" : question.content, question.imageData ?? null, [question.id, answerId]);
    },
    [askQuestion, t],
  );

  const voice = props.voice;
  const handsFree = useHandsFree({
    user,
    onUserUpdate: (u) => latest.current.props.onUserUpdate(u),
    setChat,
    t,
    lang: () => latest.current.lang,
    ask: (text) => void askQuestion(text),
    answering: () => answeringRef.current,
    micId: voice?.micId ?? "",
    bargeIn: voice?.bargeIn ?? false,
    speech: voice?.speech ?? (props.speech ? speakerForVoice(props.speech) : undefined),
    makeDetector: voice?.makeDetector,
    transcribe: voice?.transcribe,
  });
  const { toggleHandsFree } = handsFree;
  // In hands-free mode answers are spoken whatever the read-aloud switch says.
  useEffect(() => {
    const speaker = props.speech;
    if (!speaker) return;
    speaker.handsFree = handsFree.isActive;
    return () => {
      if (speaker.handsFree === handsFree.isActive) speaker.handsFree = () => false;
    };
  }, [props.speech, handsFree.isActive]);
  useEffect(() => {
    const slot = voice?.toggleRef;
    if (!slot) return;
    slot.current = toggleHandsFree;
    return () => {
      if (slot.current === toggleHandsFree) slot.current = null;
    };
  }, [voice?.toggleRef, toggleHandsFree]);

  const quickAsk = useCallback(
    async (key: string) => {
      if (answeringRef.current || capturingRef.current) return;
      setCapturingFlag(true);
      try {
        const shot = await (latest.current.props.capture ?? captureScreen)();
        await askQuestion(t(key), shot);
      } catch (e) {
        logError("quick ask failed:", e);
      } finally {
        setCapturingFlag(false);
      }
    },
    [askQuestion, t, setCapturingFlag],
  );

  useEffect(() => {
    const slot = props.quickAskRef;
    if (!slot) return;
    const fn = (key: string) => void quickAsk(key);
    slot.current = fn;
    return () => {
      if (slot.current === fn) slot.current = null;
    };
  }, [props.quickAskRef, quickAsk]);

  useEffect(() => {
    const slot = props.readAloudRef;
    const speech = props.speech;
    if (!slot || !speech) return;
    const fn = () => void speech.readAloud(latest.current.props.chat.messages);
    slot.current = fn;
    return () => {
      if (slot.current === fn) slot.current = null;
    };
  }, [props.readAloudRef, props.speech]);

  // Leaving the chat stops the sentence being spoken; the answer's later sentences still follow.
  useEffect(() => {
    const speech = props.speech;
    return () => speech?.stop();
  }, [props.speech]);

  const takeScreenshot = async () => {
    if (capturingRef.current || answeringRef.current) return;
    setCapturingFlag(true);
    let shot: string;
    try {
      shot = await (props.capture ?? captureScreen)();
    } catch (e) {
      logError("screenshot failed:", e);
      return;
    } finally {
      setCapturingFlag(false);
    }
    if (!mounted.current) return;
    if (props.annotate) setAnnotating(shot);
    else setAttachment(shot);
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
  }, [chat.messages]);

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
  const setLevel = (level: SpoilerLevel) => setChat((s) => ({ ...s, spoilerLevel: level }));

  return (
    <section className="view chat-view" data-view="chat">
      {annotating && props.annotate
        ? props.annotate(annotating, (result) => {
            setAnnotating(null);
            if (result) setAttachment(result);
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
                    onClick={() => void quickAsk(key)}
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
              onRetry={m.id === retryId ? retry : undefined}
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
          <IconButton bare className="attachment-remove" label={t("chat.remove_screenshot")} icon="×" onClick={() => setAttachment(null)} />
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
          onToggle={toggleHandsFree}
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
          value={composer}
          placeholder={t(attachment ? "chat.placeholder_image" : "chat.placeholder")}
          onChange={(e) => setComposer(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void askQuestion();
            }
          }}
        />
        {answering ? (
          <button type="button" className="btn-ghost composer-stop" onClick={stop}>
            {t("chat.stop")}
          </button>
        ) : (
          <button type="button" className="btn-primary composer-send" disabled={sendDisabled} onClick={() => void askQuestion()}>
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
