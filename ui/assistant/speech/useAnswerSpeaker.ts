// The one speaker of the client, made by the root: it outlives the chat view, so an answer goes on
// being spoken after the player leaves it, and it reads the switches as they are at each moment.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../foundation";
import { AnswerSpeaker } from "./answerSpeech";
import { stopSpeech } from "./playback";

export function useAnswerSpeaker(ttsEnabled: boolean, ttsVolume: number): AnswerSpeaker {
  const { lang } = useI18n();
  const now = useRef({ ttsEnabled, ttsVolume, lang });
  now.current = { ttsEnabled, ttsVolume, lang };
  const [speaker] = useState(
    () =>
      new AnswerSpeaker({
        readAloud: () => now.current.ttsEnabled,
        volume: () => now.current.ttsVolume,
        lang: () => now.current.lang,
      }),
  );
  // Switching read-aloud off silences the voice at once; the rest of the answer is then skipped.
  const wasOn = useRef(ttsEnabled);
  useEffect(() => {
    if (wasOn.current && !ttsEnabled) stopSpeech();
    wasOn.current = ttsEnabled;
  }, [ttsEnabled]);
  useEffect(() => () => stopSpeech(), []);
  return speaker;
}
