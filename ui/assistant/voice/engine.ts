// The voice engine, loaded on first use of voice input: the detector and its inference runtime.
// Built as its own entry file (voice-engine.js) so its exports keep their names.
import { MicVAD, type MicVADOptions } from "./micVad";
import type { DetectorHandlers } from "./useHandsFree";

export { MicVAD, loadRuntime, openMicrophone, captureConstraints } from "./micVad";
export { FrameProcessor, Message, deriveFrameCounts } from "./frameProcessor";
export { MODELS, SileroLegacy, SileroV5, createModel } from "./models";
export { Resampler } from "./resampler";
export { encodeWavPcm16 } from "./wav";

/** The detector settings of hands-free voice input. */
export const VOICE_INPUT_SETTINGS: Partial<MicVADOptions> = {
  model: "v5",
  baseAssetPath: "/",
  positiveSpeechThreshold: 0.7,
  negativeSpeechThreshold: 0.4,
  minSpeechFrames: 4,
  redemptionFrames: 12,
};

export function createVoiceDetector(microphone: string, handlers: DetectorHandlers): Promise<MicVAD> {
  return MicVAD.new({ ...VOICE_INPUT_SETTINGS, microphone, ...handlers });
}
