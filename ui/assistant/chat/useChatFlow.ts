// The chat's operations as the root owns them: the question flow and hands-free voice input. The
// voice shortcut and the gamepad panel act on these at once, whether the chat view is shown or not.
import { useCallback, useEffect, useRef } from "react";
import { useI18n, type UserRecord } from "../foundation";
import type { AnswerSpeaker } from "../speech";
import type { Transcribe } from "../voice/transcribe";
import { useHandsFree, type HandsFree, type MakeDetector, type VoiceSpeech } from "../voice/useHandsFree";
import { useQuestionFlow, type QuestionFlow, type QuestionFlowOptions } from "./questionFlow";

/** Hands-free voice input: the chosen microphone and barge-in; the rest is replaced by tests. */
export interface ChatVoice {
  micId: string;
  bargeIn: boolean;
  speech?: VoiceSpeech;
  makeDetector?: MakeDetector;
  transcribe?: Transcribe;
}

export interface ChatFlowOptions extends QuestionFlowOptions {
  /** Null while signed out: nothing is asked then. */
  user: UserRecord | null;
  voice?: ChatVoice;
}

export interface ChatFlow {
  question: QuestionFlow;
  handsFree: HandsFree;
  /** The chat view closing: hands-free mode ends and the sentence being spoken stops. */
  leave: () => void;
}

/** The spoken answers as hands-free mode sees them: the speaking mark, barge-in and stopping. */
const speakerForVoice = (speaker: AnswerSpeaker): VoiceSpeech => ({
  speaking: () => speaker.speaking,
  interrupt: () => speaker.bargeIn(),
  stop: () => speaker.endHandsFree(),
});

export function useChatFlow(options: ChatFlowOptions): ChatFlow {
  const { t, lang } = useI18n();
  // The language the player speaks in, as it is when an utterance ends.
  const spoken = useRef(lang);
  spoken.current = lang;
  const question = useQuestionFlow(options);
  const { voice, speech } = options;
  const handsFree = useHandsFree({
    user: options.user,
    onUserUpdate: options.onUserUpdate,
    setChat: options.setChat,
    t,
    lang: () => spoken.current,
    ask: (text) => void question.ask(text),
    answering: () => question.getState().answering,
    micId: voice?.micId ?? "",
    bargeIn: voice?.bargeIn ?? false,
    speech: voice?.speech ?? (speech ? speakerForVoice(speech) : undefined),
    makeDetector: voice?.makeDetector,
    transcribe: voice?.transcribe,
  });

  // In hands-free mode answers are spoken whatever the read-aloud switch says.
  useEffect(() => {
    if (!speech) return;
    speech.handsFree = handsFree.isActive;
    return () => {
      if (speech.handsFree === handsFree.isActive) speech.handsFree = () => false;
    };
  }, [speech, handsFree.isActive]);

  const { end } = handsFree;
  const leave = useCallback(() => {
    end();
    speech?.stop();
  }, [end, speech]);

  return { question, handsFree, leave };
}
