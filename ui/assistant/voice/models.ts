// The two Silero VAD model wrappers: each feeds one 16 kHz frame with its recurrent state and keeps
// the state the model hands back.
import type * as Ort from "onnxruntime-web";
import type { FrameModel, SpeechProbabilities } from "./frameProcessor";

export type OrtModule = typeof Ort;
export type ModelName = "v5" | "legacy";

export interface ModelSpec {
  file: string;
  frameSamples: number;
}

export const MODELS: Record<ModelName, ModelSpec> = {
  v5: { file: "silero_vad_v5.onnx", frameSamples: 512 },
  legacy: { file: "silero_vad_legacy.onnx", frameSamples: 1536 },
};

export interface SileroModel extends FrameModel {
  release(): Promise<void>;
}

function probabilities(output: Ort.Tensor | undefined): SpeechProbabilities {
  if (!output) throw new Error("No output from model");
  const p = (output.data as Float32Array)[0];
  if (typeof p !== "number" || Number.isNaN(p)) throw new Error("Weird output data");
  return { isSpeech: p, notSpeech: 1 - p };
}

function sampleRate(ort: OrtModule) {
  // The model declares sr as a scalar: no dimensions.
  return new ort.Tensor("int64", BigInt64Array.from([16000n]), []);
}

const zeros = (ort: OrtModule, dims: number[]) =>
  new ort.Tensor("float32", new Float32Array(dims.reduce((a, b) => a * b, 1)), dims);

export class SileroV5 implements SileroModel {
  private state: Ort.Tensor;
  private readonly sr: Ort.Tensor;

  private constructor(
    private readonly ort: OrtModule,
    private readonly session: Ort.InferenceSession,
  ) {
    this.state = zeros(ort, [2, 1, 128]);
    this.sr = sampleRate(ort);
  }

  static async create(ort: OrtModule, modelBytes: ArrayBuffer, options?: Ort.InferenceSession.SessionOptions) {
    return new SileroV5(ort, await ort.InferenceSession.create(modelBytes, options));
  }

  reset_state(): void {
    this.state = zeros(this.ort, [2, 1, 128]);
  }

  async process(frame: Float32Array): Promise<SpeechProbabilities> {
    const input = new this.ort.Tensor("float32", frame, [1, frame.length]);
    const out = await this.session.run({ input, state: this.state, sr: this.sr });
    if (!out.stateN) throw new Error("No state from model");
    this.state = out.stateN;
    return probabilities(out.output);
  }

  async release(): Promise<void> {
    await this.session.release();
    this.state.dispose();
    this.sr.dispose();
  }
}

export class SileroLegacy implements SileroModel {
  private h: Ort.Tensor;
  private c: Ort.Tensor;
  private readonly sr: Ort.Tensor;

  private constructor(
    private readonly ort: OrtModule,
    private readonly session: Ort.InferenceSession,
  ) {
    this.h = zeros(ort, [2, 1, 64]);
    this.c = zeros(ort, [2, 1, 64]);
    this.sr = sampleRate(ort);
  }

  static async create(ort: OrtModule, modelBytes: ArrayBuffer, options?: Ort.InferenceSession.SessionOptions) {
    return new SileroLegacy(ort, await ort.InferenceSession.create(modelBytes, options));
  }

  reset_state(): void {
    this.h = zeros(this.ort, [2, 1, 64]);
    this.c = zeros(this.ort, [2, 1, 64]);
  }

  async process(frame: Float32Array): Promise<SpeechProbabilities> {
    const input = new this.ort.Tensor("float32", frame, [1, frame.length]);
    const out = await this.session.run({ input, h: this.h, c: this.c, sr: this.sr });
    this.h = out.hn;
    this.c = out.cn;
    return probabilities(out.output);
  }

  async release(): Promise<void> {
    await this.session.release();
    this.h.dispose();
    this.c.dispose();
    this.sr.dispose();
  }
}

export function createModel(name: ModelName, ort: OrtModule, bytes: ArrayBuffer, options?: Ort.InferenceSession.SessionOptions) {
  return name === "v5" ? SileroV5.create(ort, bytes, options) : SileroLegacy.create(ort, bytes, options);
}
