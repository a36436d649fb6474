// One question, from the two new entries to the finished (or failed) answer.
import type { ChatState } from "./types";
import { errorMessage, fetchMe, logError, logWarn, type Translate, type UsageRecord, type UserRecord } from "../foundation";
import { newId, patchEntry, type ChatUpdate } from "./state";
import { streamChat, type StreamHandlers, type ChatRequest } from "./stream";
import { searchVideo, type VideoQuestion } from "../video";

export type HudReading = Record<string, unknown>;

/** Spoken answers hook in here (read-aloud and hands-free voice). */
export interface AnswerSpeech {
  /** Stops what is being spoken and starts fresh for a new answer. */
  reset(): void;
  /** Whether this answer is to be spoken sentence by sentence, judged as the question is asked. */
  speakWhileStreaming(): boolean;
  feed(text: string): void;
  /** After the stream: speaks what is left (or the whole answer) and resolves when speech is over. */
  finish(answer: string, spokeWhileStreaming: boolean): Promise<void>;
  /** The answer failed: nothing more of it is spoken and the speaking mark clears. */
  abandon(): void;
}

/** Video answers: replaces the HUD reading and the stream for the level "video". */
export type VideoSearch = (ctx: AskContext, q: VideoQuestion) => Promise<void>;

export interface AskContext {
  /** The chat state as currently shown. */
  chat: () => ChatState;
  setChat: ChatUpdate;
  t: Translate;
  lang: () => string;
  gameContext: () => string | null | undefined;
  scanHudNow?: () => Promise<HudReading | null>;
  onUserUpdate: (user: UserRecord) => void;
  onUsageChange: (usage: UsageRecord | null) => void;
  speech?: AnswerSpeech;
  videoSearch?: VideoSearch;
  stream?: (req: ChatRequest, handlers: StreamHandlers, signal?: AbortSignal) => Promise<void>;
  /** The player's Stop: ends the stream; what arrived stays in the answer (and on the service). */
  signal?: AbortSignal;
  /** Entries this question replaces (a retried question and its failed answer). */
  replaces?: readonly string[];
}

/**
 * Appends the question and an empty answer, then fills the answer from the service. The caller has
 * already checked that something is asked and that no other question is in progress; it clears its
 * flags when the returned promise settles.
 */
export async function runQuestion(ctx: AskContext, text: string, image: string | null): Promise<void> {
  const dropped = new Set(ctx.replaces ?? []);
  const chat = ctx.chat();
  const before = dropped.size ? { ...chat, messages: chat.messages.filter((m) => !dropped.has(m.id)) } : chat;
  const userEntry = {
    id: newId(),
    role: "user" as const,
    content: text || ctx.t("chat.screenshot_caption"),
    imageData: image,
    videoId: null,
  };
  const answerId = newId();
  const sentId = before.conversationId;
  ctx.setChat((s) => ({
    ...s,
    messages: [
      ...(dropped.size ? s.messages.filter((m) => !dropped.has(m.id)) : s.messages),
      userEntry,
      { id: answerId, role: "assistant", content: "", imageData: null, videoId: null },
    ],
  }));
  ctx.speech?.reset();
  const spoken = ctx.speech?.speakWhileStreaming() ?? false;

  try {
    if (before.spoilerLevel === "video") {
      await (ctx.videoSearch ?? searchVideo)(ctx, { query: text, answerId, conversationId: sentId });
      return;
    }
    const hud = ctx.scanHudNow ? await ctx.scanHudNow() : null;
    ctx.signal?.throwIfAborted();
    let answer = "";
    await (ctx.stream ?? streamChat)(
      {
        messages: [...before.messages, userEntry].map((m) => ({ role: m.role, content: m.content })),
        conversationId: sentId,
        spoilerLevel: before.spoilerLevel,
        gameContext: ctx.gameContext() ?? null,
        hud,
        image,
        lang: ctx.lang(),
      },
      {
        onDelta: (piece) => {
          answer += piece;
          patchEntry(ctx.setChat, answerId, (m) => ({ ...m, content: m.content + piece }));
          if (spoken) ctx.speech?.feed(piece);
        },
        onMeta: (meta) => {
          const id = meta.conversationId;
          if (typeof id === "string" && id !== "" && id !== sentId) {
            // The id belongs to the conversation this question was asked in. If the player has
            // meanwhile started a new chat or opened another conversation, that one keeps its own id.
            ctx.setChat((s) =>
              s.conversationId === sentId && s.messages.some((m) => m.id === answerId) ? { ...s, conversationId: id } : s,
            );
          }
          if (meta.profileUpdated === true) {
            fetchMe()
              .then((me) => me.user && ctx.onUserUpdate(me.user))
              .catch((e) => logError("user refresh after profile update failed:", e));
          }
        },
      },
      ctx.signal,
    );
    if (answer && ctx.speech) await ctx.speech.finish(answer, spoken);
  } catch (e) {
    if (ctx.signal?.aborted) {
      // Stopped by the player: what arrived is the answer, marked as unfinished like a stored one.
      patchEntry(ctx.setChat, answerId, (m) => ({ ...m, interrupted: true }));
      return;
    }
    logError("chat failed:", e);
    ctx.speech?.abandon();
    const msg = errorMessage(e, ctx.t);
    patchEntry(ctx.setChat, answerId, (m) => ({ ...m, content: msg, isError: true }));
  } finally {
    fetchMe()
      .then((me) => ctx.onUsageChange(me.usage))
      .catch((e) => logWarn("usage refresh after question failed:", e));
  }
}
