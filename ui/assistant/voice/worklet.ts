// The capture stage "vad-helper-worklet": runs on the audio thread, frames channel 1 of the
// microphone at 16 kHz and posts each finished frame to the user-interface thread.
import { Resampler } from "./resampler";

declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: unknown);
}
declare function registerProcessor(name: string, ctor: new (options: { processorOptions: { frameSamples: number } }) => AudioWorkletProcessor): void;

class VadHelperWorklet extends AudioWorkletProcessor {
  private readonly resampler: Resampler;
  private stopped = false;

  constructor(options: { processorOptions: { frameSamples: number } }) {
    super(options);
    this.resampler = new Resampler({ nativeSampleRate: sampleRate, targetFrameSize: options.processorOptions.frameSamples });
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data?.message === "SPEECH_STOP") this.stopped = true;
    };
  }

  process(inputs: Float32Array[][]): boolean {
    if (this.stopped) return false;
    const channel = inputs[0]?.[0];
    if (channel && channel.length) {
      for (const frame of this.resampler.process(channel)) {
        this.port.postMessage({ message: "AUDIO_FRAME", data: frame.buffer }, [frame.buffer]);
      }
    }
    return true;
  }
}

registerProcessor("vad-helper-worklet", VadHelperWorklet);
