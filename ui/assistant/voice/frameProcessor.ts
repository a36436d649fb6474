// The speech state machine over per-frame speech probabilities: start, real start, end (with the
// utterance's audio) and misfire.

export interface SpeechProbabilities {
  isSpeech: number;
  notSpeech: number;
}

/** What the model wrapper offers the frame processor. */
export interface FrameModel {
  process(frame: Float32Array): Promise<SpeechProbabilities>;
  reset_state(): void;
}

export const Message = {
  AudioFrame: "AUDIO_FRAME",
  FrameProcessed: "FRAME_PROCESSED",
  SpeechStart: "SPEECH_START",
  SpeechRealStart: "SPEECH_REAL_START",
  SpeechEnd: "SPEECH_END",
  VADMisfire: "VAD_MISFIRE",
  SpeechStop: "SPEECH_STOP",
} as const;

export type FrameEvent =
  | { msg: typeof Message.FrameProcessed; probs: SpeechProbabilities; frame: Float32Array }
  | { msg: typeof Message.SpeechStart }
  | { msg: typeof Message.SpeechRealStart }
  | { msg: typeof Message.SpeechEnd; audio: Float32Array }
  | { msg: typeof Message.VADMisfire };

export type FrameEventHandler = (event: FrameEvent) => void;

/** The detector's tuning, in milliseconds with optional frame counts that take precedence. */
export interface VadSettings {
  positiveSpeechThreshold: number;
  negativeSpeechThreshold: number;
  preSpeechPadMs: number;
  redemptionMs: number;
  minSpeechMs: number;
  /** The longest utterance: the service refuses longer recordings, so the segment ends there. */
  maxSpeechMs: number;
  redemptionFrames?: number;
  minSpeechFrames?: number;
  submitUserSpeechOnPause: boolean;
}

export const defaultVadSettings: VadSettings = {
  positiveSpeechThreshold: 0.3,
  negativeSpeechThreshold: 0.25,
  preSpeechPadMs: 800,
  redemptionMs: 1400,
  minSpeechMs: 400,
  // The service's default limit is 60 s; the padding before the speech counts too.
  maxSpeechMs: 59000,
  submitUserSpeechOnPause: false,
};

export interface FrameCounts {
  redemptionFrames: number;
  preSpeechPadFrames: number;
  minSpeechFrames: number;
  maxSpeechFrames: number;
}

export function deriveFrameCounts(s: VadSettings, frameSamples: number): FrameCounts {
  const msPerFrame = frameSamples / 16;
  return {
    redemptionFrames: s.redemptionFrames ?? Math.floor(s.redemptionMs / msPerFrame),
    preSpeechPadFrames: Math.floor(s.preSpeechPadMs / msPerFrame),
    minSpeechFrames: s.minSpeechFrames ?? Math.floor(s.minSpeechMs / msPerFrame),
    maxSpeechFrames: Math.max(1, Math.floor(s.maxSpeechMs / msPerFrame)),
  };
}

/** Wrong values are only logged, never refused. */
export function validateSettings(s: VadSettings, log: (text: string) => void = console.error): void {
  const pos = s.positiveSpeechThreshold;
  if (!(typeof pos === "number" && pos >= 0 && pos <= 1))
    log("positiveSpeechThreshold should be a number between 0 and 1");
  const neg = s.negativeSpeechThreshold;
  if (!(neg >= 0 && neg <= pos)) log("negativeSpeechThreshold should be between 0 and positiveSpeechThreshold");
  if (!(s.preSpeechPadMs >= 0)) log("preSpeechPadMs should be positive");
  if (!(s.redemptionMs >= 0)) log("redemptionMs should be positive");
  if (!(s.minSpeechMs >= 0)) log("minSpeechMs should be positive");
}

interface BufferedFrame {
  frame: Float32Array;
  isSpeech: boolean;
}

function concat(frames: BufferedFrame[]): Float32Array {
  const out = new Float32Array(frames.reduce((n, f) => n + f.frame.length, 0));
  let at = 0;
  for (const f of frames) {
    out.set(f.frame, at);
    at += f.frame.length;
  }
  return out;
}

export class FrameProcessor {
  active = false;
  speaking = false;
  speechFrameCount = 0;
  redemptionCounter = 0;
  speechRealStartFired = false;
  audioBuffer: BufferedFrame[] = [];
  private counts: FrameCounts;

  constructor(
    private readonly model: FrameModel,
    private settings: VadSettings,
    private readonly frameSamples: number,
  ) {
    this.counts = deriveFrameCounts(settings, frameSamples);
    this.reset();
  }

  get frameCounts(): FrameCounts {
    return { ...this.counts };
  }

  setOptions(update: Partial<VadSettings>): void {
    this.settings = { ...this.settings, ...update };
    this.counts = deriveFrameCounts(this.settings, this.frameSamples);
  }

  reset(): void {
    this.speaking = false;
    this.speechRealStartFired = false;
    this.audioBuffer = [];
    this.model.reset_state();
    this.redemptionCounter = 0;
    this.speechFrameCount = 0;
  }

  pause(handle: FrameEventHandler): void {
    this.active = false;
    if (this.settings.submitUserSpeechOnPause) this.endSegment(handle);
    else this.reset();
  }

  resume(): void {
    this.active = true;
  }

  endSegment(handle: FrameEventHandler): void {
    const taken = this.audioBuffer;
    this.audioBuffer = [];
    const wasSpeaking = this.speaking;
    this.reset();
    if (wasSpeaking) this.report(taken, handle);
  }

  async process(frame: Float32Array, handle: FrameEventHandler): Promise<void> {
    if (!this.active) return;
    const probs = await this.model.process(frame);
    // Paused while the model ran: the frame is dropped and the state it produced with it.
    if (!this.active) {
      this.model.reset_state();
      return;
    }
    const p = probs.isSpeech;
    const s = this.settings;
    const isSpeech = p >= s.positiveSpeechThreshold;
    handle({ msg: Message.FrameProcessed, probs, frame });
    this.audioBuffer.push({ frame, isSpeech });

    if (isSpeech) {
      this.speechFrameCount++;
      this.redemptionCounter = 0;
    }
    if (isSpeech && !this.speaking) {
      this.speaking = true;
      handle({ msg: Message.SpeechStart });
    }
    if (this.speaking && this.speechFrameCount === this.counts.minSpeechFrames && !this.speechRealStartFired) {
      this.speechRealStartFired = true;
      handle({ msg: Message.SpeechRealStart });
    }
    // Ended by a long enough silence, or by the length limit while the probability hovers between
    // the thresholds (the utterance would otherwise grow without end).
    const redeemed = p < s.negativeSpeechThreshold && this.speaking && ++this.redemptionCounter >= this.counts.redemptionFrames;
    if (redeemed || (this.speaking && this.audioBuffer.length >= this.counts.maxSpeechFrames)) {
      this.redemptionCounter = 0;
      this.speechFrameCount = 0;
      this.speechRealStartFired = false;
      this.speaking = false;
      const taken = this.audioBuffer;
      this.audioBuffer = [];
      this.report(taken, handle);
    }
    if (!this.speaking) {
      const excess = this.audioBuffer.length - this.counts.preSpeechPadFrames;
      if (excess > 0) this.audioBuffer.splice(0, excess);
      this.speechFrameCount = 0;
    }
  }

  private report(taken: BufferedFrame[], handle: FrameEventHandler) {
    const speechFrames = taken.reduce((n, f) => n + (f.isSpeech ? 1 : 0), 0);
    if (speechFrames >= this.counts.minSpeechFrames) handle({ msg: Message.SpeechEnd, audio: concat(taken) });
    else handle({ msg: Message.VADMisfire });
  }
}
