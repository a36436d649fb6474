// The clips of one answer: each fetched as soon as its sentence is complete, played strictly in order.
import { logDebug, logWarn } from "../foundation";
import { speakableText } from "./speakable";

export interface QueueDeps {
  fetchClip: (text: string) => Promise<Blob>;
  /** Plays a clip; `onStart` when sound begins; completes when it ends, fails or is stopped. */
  play: (clip: Blob, onStart: () => void) => Promise<void>;
  /** Asked when a clip's turn comes: whether spoken answers are still wanted. */
  wanted: () => boolean;
  onStart: () => void;
}

const SAYABLE = /[\p{L}\p{N}]/u;

export class SpeechQueue {
  private chain: Promise<void> = Promise.resolve();
  private cancelledMark = false;

  constructor(private readonly deps: QueueDeps) {}

  get cancelled(): boolean {
    return this.cancelledMark;
  }

  /** Barge-in: every later step is skipped, even with its clip already fetched. */
  cancel(): void {
    this.cancelledMark = true;
  }

  /** Queues one sentence; its clip is requested at once, its turn comes after every earlier one. */
  add(sentence: string): void {
    const text = speakableText(sentence);
    // Punctuation left from an emoji-only sentence has nothing to say.
    if (!SAYABLE.test(text)) return;
    const clip = this.deps.fetchClip(text).catch((e) => {
      logDebug("tts failed:", e);
      return null;
    });
    this.chain = this.chain
      .then(async () => {
        if (this.cancelledMark) return;
        const c = await clip;
        if (!c || this.cancelledMark || !this.deps.wanted()) return;
        await this.deps.play(c, this.deps.onStart);
      })
      .catch((e) => logWarn("tts chain error:", e));
  }

  /** Resolves once every step queued so far has played or been skipped. */
  drained(): Promise<void> {
    return this.chain;
  }
}
