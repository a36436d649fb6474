// The question flow, owned by the root so it works whatever view is shown: the draft (typed text
// and attached screenshot), asking, stopping, retrying, the quick ask, read-aloud and the answering
// state. The chat view renders it; the voice shortcut and the gamepad panel call it directly.
import { useCallback, useState, useSyncExternalStore } from "react";
import { captureScreen } from "../../host";
import { logError, useI18n, type Translate, type UsageRecord, type UserRecord } from "../foundation";
import type { AnswerSpeaker } from "../speech";
import { runQuestion, type HudReading, type VideoSearch } from "./ask";
import type { ChatUpdate } from "./state";
import type { ChatState } from "./types";

/** What the flow reads from the root, as it is at the moment of each action. */
export interface QuestionFlowDeps {
  chat: ChatState;
  setChat: ChatUpdate;
  t: Translate;
  lang: string;
  /** The game the next question is about, or null. */
  gameContext?: string | null;
  scanHudNow?: () => Promise<HudReading | null>;
  onUserUpdate: (user: UserRecord) => void;
  onUsageChange: (usage: UsageRecord | null) => void;
  /** The client's speaker; it outlives the chat view. */
  speech?: AnswerSpeaker;
  videoSearch?: VideoSearch;
  capture?: () => Promise<string>;
}

export interface QuestionState {
  /** The composer's text. */
  draft: string;
  /** The screenshot the next question carries. */
  attachment: string | null;
  /** Set from the question until its (spoken) answer is over. */
  answering: boolean;
  /** A screenshot is being taken. */
  capturing: boolean;
}

export interface QuestionFlow {
  getState(): QuestionState;
  subscribe(listener: () => void): () => void;
  setDraft(text: string): void;
  attach(image: string | null): void;
  /**
   * Asks the given text and image, or the draft when none is given. Resolves false at once when
   * there is nothing to ask or another question is in progress, else true once the answer is over.
   */
  ask(text?: string, image?: string | null, replaces?: readonly string[]): Promise<boolean>;
  /** Ends the answer in progress (what arrived stays) and silences its voice. */
  stop(): void;
  /** Asks a failed question again in place of the failed pair. */
  retry(answerId: string): Promise<boolean>;
  /** Takes a screenshot and asks the text of the given key about it. */
  quickAsk(key: string): Promise<void>;
  /** A screenshot for the draft; null when busy or when capture failed. */
  screenshot(): Promise<string | null>;
  /** Reads the conversation's last answer aloud. */
  readAloud(): void;
}

const INITIAL: QuestionState = { draft: "", attachment: null, answering: false, capturing: false };

export function createQuestionFlow(deps: () => QuestionFlowDeps): QuestionFlow {
  let state = INITIAL;
  let stopper: AbortController | null = null;
  const listeners = new Set<() => void>();
  const set = (patch: Partial<QuestionState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  const ask: QuestionFlow["ask"] = async (givenText, givenImage, replaces) => {
    const text = (givenText ?? state.draft).trim();
    const image = givenImage !== undefined ? givenImage : state.attachment;
    if ((!text && !image) || state.answering) return false;
    set({ answering: true, ...(replaces ? {} : { draft: "", attachment: null }) });
    const controller = new AbortController();
    stopper = controller;
    const d = deps();
    try {
      await runQuestion(
        {
          chat: () => deps().chat,
          setChat: d.setChat,
          t: d.t,
          lang: () => deps().lang,
          gameContext: () => deps().gameContext ?? null,
          scanHudNow: d.scanHudNow,
          onUserUpdate: (u) => deps().onUserUpdate(u),
          onUsageChange: (u) => deps().onUsageChange(u),
          speech: d.speech,
          videoSearch: d.videoSearch,
          signal: controller.signal,
          replaces,
        },
        text,
        image ?? null,
      );
    } finally {
      if (stopper === controller) stopper = null;
      set({ answering: false });
    }
    return true;
  };

  const screenshot = async (): Promise<string | null> => {
    if (state.capturing || state.answering) return null;
    set({ capturing: true });
    try {
      return await (deps().capture ?? captureScreen)();
    } catch (e) {
      logError("screenshot failed:", e);
      return null;
    } finally {
      set({ capturing: false });
    }
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setDraft: (draft) => set({ draft }),
    attach: (attachment) => set({ attachment }),
    ask,
    stop() {
      stopper?.abort();
      deps().speech?.bargeIn();
    },
    async retry(answerId) {
      const { chat, t } = deps();
      const msgs = chat.messages;
      const at = msgs.findIndex((m) => m.id === answerId);
      const question = msgs[at - 1];
      if (at < 1 || question?.role !== "user") return false;
      const onlyImage = !!question.imageData && question.content === t("chat.screenshot_caption");
      return ask(onlyImage ? "" : question.content, question.imageData ?? null, [question.id, answerId]);
    },
    async quickAsk(key) {
      if (state.answering || state.capturing) return;
      set({ capturing: true });
      try {
        const shot = await (deps().capture ?? captureScreen)();
        await ask(deps().t(key), shot);
      } catch (e) {
        logError("quick ask failed:", e);
      } finally {
        set({ capturing: false });
      }
    },
    screenshot,
    readAloud() {
      const { speech, chat } = deps();
      speech?.readAloud(chat.messages).catch((e: unknown) => logError("read aloud failed:", e));
    },
  };
}

/** Options of the root's flow: as `QuestionFlowDeps`, with the texts and language taken from the Localizer. */
export type QuestionFlowOptions = Omit<QuestionFlowDeps, "t" | "lang">;

/** Makes the flow once and lets it read the latest options at each action. */
export function useQuestionFlow(options: QuestionFlowOptions): QuestionFlow {
  const { t, lang } = useI18n();
  const [latest] = useState(() => ({ current: { ...options, t, lang } }));
  latest.current = { ...options, t, lang };
  const [flow] = useState(() => createQuestionFlow(() => latest.current));
  return flow;
}

/** The flow's state for rendering. */
export function useQuestionState(flow: QuestionFlow): QuestionState {
  const subscribe = useCallback((l: () => void) => flow.subscribe(l), [flow]);
  return useSyncExternalStore(subscribe, flow.getState, flow.getState);
}
