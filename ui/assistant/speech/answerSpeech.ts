// The speech of one answer at a time, from its first completed sentence to the end of its last clip,
// and reading the latest answer aloud on request.
import type { AnswerSpeech } from "../chat/ask";
import type { ChatMessage } from "../chat/types";
import { logWarn } from "../foundation";
import { playClip, speakWithSystem, stopSpeech } from "./playback";
import { SpeechQueue } from "./queue";
import { SentenceCutter, speakableText, spokenParts } from "./speakable";
import { fetchClip } from "./tts";

/** One answer read aloud on request: under way, or how it ended when the player should know. */
export type EntrySpeech = "speaking" | "silent" | "failed";

export interface SpeakerOptions {
  /** The read-aloud preference, read at each moment it matters. */
  readAloud: () => boolean;
  volume: () => number;
  lang: () => string;
  fetchClip?: (text: string, lang: string) => Promise<Blob>;
  play?: (clip: Blob, volume: number, onStart: () => void) => Promise<void>;
  speakWhole?: (text: string, lang: string, volume: number, onStart: () => void) => Promise<void>;
}

/**
 * Lives as long as the client: an answer keeps being spoken after the chat view closes. Hands-free
 * voice input plugs in through `handsFree` and interrupts through `bargeIn`.
 */
export class AnswerSpeaker implements AnswerSpeech {
  /** Whether hands-free mode is active; set by the voice input while it runs. */
  handsFree: () => boolean = () => false;
  private cutter = new SentenceCutter();
  private queue: SpeechQueue;
  private speakingMark = false;
  private listeners = new Set<(speaking: boolean) => void>();

  constructor(private readonly opts: SpeakerOptions) {
    this.queue = this.newQueue();
  }

  private wanted = () => this.opts.readAloud() || this.handsFree();

  private newQueue(): SpeechQueue {
    const fetch = this.opts.fetchClip ?? fetchClip;
    const play = this.opts.play ?? playClip;
    return new SpeechQueue({
      fetchClip: (text) => fetch(text, this.opts.lang()),
      play: (clip, onStart) => play(clip, this.opts.volume(), onStart),
      wanted: this.wanted,
      onStart: () => this.setSpeaking(true),
    });
  }

  /** The speaking mark: a clip of the current answer is playing or has played and the answer goes on. */
  get speaking(): boolean {
    return this.speakingMark;
  }

  /** The cancelled mark of the current answer. */
  get cancelled(): boolean {
    return this.queue.cancelled;
  }

  /** Follows the speaking mark; answers the unsubscribe. */
  onSpeakingChange(fn: (speaking: boolean) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private setSpeaking(on: boolean): void {
    if (this.speakingMark === on) return;
    this.speakingMark = on;
    for (const fn of this.listeners) fn(on);
  }

  reset(): void {
    if (this.entry) this.setEntry(null);
    stopSpeech();
    this.queue.cancel();
    this.cutter = new SentenceCutter();
    this.queue = this.newQueue();
    this.setSpeaking(false);
  }

  speakWhileStreaming(): boolean {
    return this.wanted();
  }

  feed(text: string): void {
    for (const s of this.cutter.push(text)) this.queue.add(s);
  }

  async finish(answer: string, spokeWhileStreaming: boolean): Promise<void> {
    try {
      if (!this.wanted()) return;
      if (spokeWhileStreaming) {
        for (const s of this.cutter.flush()) this.queue.add(s);
        await this.queue.drained();
      } else {
        const queue = this.queue;
        const text = speakableText(answer);
        if (text === "") return;
        await (this.opts.speakWhole ?? speakWithSystem)(text, this.opts.lang(), this.opts.volume(), () => {
          if (!queue.cancelled) this.setSpeaking(true);
        });
      }
    } finally {
      this.setSpeaking(false);
    }
  }

  /** The player spoke over the answer: the rest of it is skipped and the voice stops at once. */
  bargeIn(): void {
    this.queue.cancel();
    stopSpeech();
    this.setSpeaking(false);
  }

  /** The answer failed and shows as an error: what was queued of it is not spoken. */
  abandon(): void {
    this.queue.cancel();
    stopSpeech();
    this.setSpeaking(false);
  }

  /** Stops the sentence being spoken; later sentences still play while spoken answers are wanted. */
  stop(): void {
    stopSpeech();
  }

  /** Hands-free mode ended: speech stops and the speaking mark is cleared. */
  endHandsFree(): void {
    stopSpeech();
    this.setSpeaking(false);
  }

  private entry: { id: string; state: EntrySpeech } | null = null;
  private entryListeners = new Set<() => void>();

  /** Which answer the player had read aloud and how that went; null when none is. */
  entrySpeech(): { id: string; state: EntrySpeech } | null {
    return this.entry;
  }

  onEntrySpeechChange(fn: () => void): () => void {
    this.entryListeners.add(fn);
    return () => this.entryListeners.delete(fn);
  }

  private setEntry(next: { id: string; state: EntrySpeech } | null): void {
    this.entry = next;
    for (const fn of [...this.entryListeners]) fn();
  }

  /**
   * Reads one answer aloud on the player's request, stopping whatever speaks. Ends "silent" when the
   * clip never started to sound (no audio output to play it on) and "failed" when no clip came.
   */
  async speakEntry(id: string, content: string): Promise<void> {
    const text = speakableText(content);
    stopSpeech();
    if (text === "") return;
    const mine = { id, state: "speaking" as EntrySpeech };
    this.setEntry(mine);
    let sounded = false;
    let outcome: EntrySpeech | "done" = "done";
    const fetch = this.opts.fetchClip ?? fetchClip;
    try {
      // Longer than the service speaks at once: part after part, the next fetched while one plays.
      const parts = spokenParts(text);
      let next = fetch(parts[0], this.opts.lang());
      for (let i = 0; i < parts.length; i++) {
        const clip = await next;
        if (this.entry !== mine) return;
        if (i + 1 < parts.length) {
          next = fetch(parts[i + 1], this.opts.lang());
          // A part fetched for nothing (stopped meanwhile) must not report an unhandled failure.
          next.catch(() => undefined);
        }
        await (this.opts.play ?? playClip)(clip, this.opts.volume(), () => (sounded = true));
        if (this.entry !== mine) return;
      }
      if (!sounded) outcome = "silent";
    } catch (e) {
      logWarn("read aloud failed:", e);
      outcome = "failed";
    }
    if (this.entry === mine) this.setEntry(outcome === "done" ? null : { id, state: outcome });
  }

  /** Stops the answer read aloud on request. */
  stopEntry(): void {
    const was = this.entry;
    this.setEntry(null);
    if (was?.state === "speaking") stopSpeech();
  }

  /** Reads the newest successful answer aloud; does not touch the current answer's queue or marks. */
  async readAloud(messages: readonly ChatMessage[]): Promise<void> {
    const last = [...messages].reverse().find((m) => m.role === "assistant" && m.content !== "" && !m.isError);
    const text = last ? speakableText(last.content) : "";
    if (text === "") return;
    stopSpeech();
    const fetch = this.opts.fetchClip ?? fetchClip;
    try {
      // Longer than the service speaks at once: part after part, the next fetched while one plays.
      const parts = spokenParts(text);
      let next = fetch(parts[0], this.opts.lang());
      for (let i = 0; i < parts.length; i++) {
        const clip = await next;
        if (i + 1 < parts.length) next = fetch(parts[i + 1], this.opts.lang());
        await (this.opts.play ?? playClip)(clip, this.opts.volume(), () => undefined);
      }
    } catch (e) {
      logWarn("read aloud failed:", e);
    }
  }
}
