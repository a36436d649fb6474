// Runs in Chromium: the client's own speaker against the real service, timed from the moment a
// sentence completes in the stream to the moment its clip starts playing.
import { setApiContext } from "../../ui/core/api";
import { AnswerSpeaker, playClip, stopSpeech } from "../../ui/assistant/speech";
import { fetchClip } from "../../ui/assistant/speech/tts";

const SENTENCE = "Go left at the fork, then climb the tower to the grace.";

declare global {
  interface Window {
    runBench: (url: string, token: string, rounds: number) => Promise<{ words: number; spoken: number[]; local: number[] }>;
  }
}

window.runBench = async (url, token, rounds) => {
  setApiContext({ baseUrl: () => url, session: { get: async () => token, set: async () => {}, clear: async () => {} } });
  const speaker = new AnswerSpeaker({ readAloud: () => true, volume: () => 0, lang: () => "en" });
  const spoken: number[] = [];
  const local: number[] = [];
  const clip = await fetchClip(SENTENCE, "en");
  for (let i = 0; i < rounds; i++) {
    // Baseline: the same clip already in memory, so only the player's own start is measured.
    const t = performance.now();
    await new Promise<void>((started) => {
      void playClip(clip, 0, () => {
        local.push(performance.now() - t);
        started();
      });
    });
    stopSpeech();

    speaker.reset();
    const t0 = performance.now();
    const started = new Promise<void>((resolve) => {
      const off = speaker.onSpeakingChange((on) => {
        if (!on) return;
        spoken.push(performance.now() - t0);
        off();
        resolve();
      });
    });
    speaker.feed(SENTENCE + " And then");
    await started;
    speaker.bargeIn();
  }
  return { words: SENTENCE.split(/\s+/).length, spoken, local };
};
