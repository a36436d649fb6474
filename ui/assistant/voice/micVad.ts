// MicVAD: microphone -> capture worklet (16 kHz frames) -> Silero model -> frame processor ->
// handlers. Frames cross from the audio thread and are processed strictly one after another.
import workletUrl from "./worklet.ts?worker&url";
import {
  defaultVadSettings,
  FrameProcessor,
  Message,
  validateSettings,
  type FrameEvent,
  type SpeechProbabilities,
  type VadSettings,
} from "./frameProcessor";
import { createModel, MODELS, type ModelName, type OrtModule, type SileroModel } from "./models";
import { logDebug, logWarn } from "../foundation";

/** An audio source for the capture stage; the microphone unless a caller brings its own. */
export interface CaptureSource {
  node: AudioNode;
  /** Releases the source (for the microphone: stops its tracks, so the system's indicator goes off). */
  stop(): void;
}

export interface MicVADHandlers {
  onSpeechStart: () => void;
  onSpeechRealStart: () => void;
  onSpeechEnd: (audio: Float32Array) => void;
  onVADMisfire: () => void;
  onFrameProcessed: (probs: SpeechProbabilities, frame: Float32Array) => void;
}

export interface MicVADOptions extends VadSettings, MicVADHandlers {
  model: ModelName;
  /** Where the model files and the inference runtime's files are loaded from. */
  baseAssetPath: string;
  /** An exact device id; empty for the system's default input. */
  microphone: string;
  startOnLoad: boolean;
  /** Opens the audio to listen to; the default opens the microphone with the capture settings. */
  openSource?: (ctx: AudioContext, microphone: string) => Promise<CaptureSource>;
}

const noop = () => undefined;

export const defaultMicVADOptions: MicVADOptions = {
  ...defaultVadSettings,
  model: "legacy",
  baseAssetPath: "/",
  microphone: "",
  startOnLoad: true,
  onSpeechStart: noop,
  onSpeechRealStart: noop,
  onSpeechEnd: noop,
  onVADMisfire: noop,
  onFrameProcessed: noop,
};

/** One channel, echo cancellation, gain control and noise suppression; a chosen device exactly. */
export function captureConstraints(microphone: string): MediaStreamConstraints {
  return {
    audio: {
      channelCount: 1,
      echoCancellation: true,
      autoGainControl: true,
      noiseSuppression: true,
      ...(microphone ? { deviceId: { exact: microphone } } : {}),
    },
  };
}

export async function openMicrophone(ctx: AudioContext, microphone: string): Promise<CaptureSource> {
  const stream = await navigator.mediaDevices.getUserMedia(captureConstraints(microphone));
  const node = ctx.createMediaStreamSource(stream);
  return {
    node,
    stop() {
      for (const track of stream.getTracks()) track.stop();
      node.disconnect();
    },
  };
}

let runtime: Promise<OrtModule> | null = null;

/** The inference runtime, loaded once per run of the client from our own asset root. */
export function loadRuntime(baseAssetPath: string): Promise<OrtModule> {
  runtime ??= import("onnxruntime-web/wasm").then((ort) => {
    ort.env.wasm.wasmPaths = baseAssetPath;
    ort.env.wasm.numThreads = 1;
    ort.env.wasm.proxy = false;
    ort.env.logLevel = "error";
    return ort;
  });
  runtime.catch(() => (runtime = null));
  return runtime;
}

async function loadModelFile(baseAssetPath: string, file: string): Promise<ArrayBuffer> {
  const path = baseAssetPath + file;
  try {
    const res = await fetch(path);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return await res.arrayBuffer();
  } catch (e) {
    console.error("Encountered an error while loading model file " + path);
    throw e;
  }
}

type State = "uninitialized" | "initializing" | "initialized" | "destroyed" | "errored";

export class MicVAD {
  private state: State = "uninitialized";
  private listening = false;
  /** The last start or pause asked for: whether the microphone should be open. */
  private wanted = false;
  private opening: Promise<void> | null = null;
  private ctx: AudioContext | null = null;
  private node: AudioWorkletNode | null = null;
  private source: CaptureSource | null = null;
  private chain: Promise<void> = Promise.resolve();
  readonly frameProcessor: FrameProcessor;

  private constructor(
    private options: MicVADOptions,
    private readonly model: SileroModel,
  ) {
    this.frameProcessor = new FrameProcessor(model, options, MODELS[options.model].frameSamples);
  }

  static async new(given: Partial<MicVADOptions> = {}): Promise<MicVAD> {
    const options = { ...defaultMicVADOptions, ...given };
    validateSettings(options);
    const ort = await loadRuntime(options.baseAssetPath);
    const bytes = await loadModelFile(options.baseAssetPath, MODELS[options.model].file);
    const model = await createModel(options.model, ort, bytes, {
      executionProviders: ["wasm"],
      logSeverityLevel: 3,
    });
    const vad = new MicVAD(options, model);
    if (options.startOnLoad) {
      try {
        await vad.start();
      } catch (e) {
        console.error("Error starting micVad", e);
        // Nobody gets this detector: its inference session and audio graph go now.
        vad.destroy();
        throw e;
      }
    }
    return vad;
  }

  get listeningNow(): boolean {
    return this.listening;
  }

  setOptions(update: Partial<VadSettings>): void {
    this.options = { ...this.options, ...update };
    this.frameProcessor.setOptions(update);
  }

  async start(): Promise<void> {
    switch (this.state) {
      case "initializing":
        console.log("start called while initializing");
        return;
      case "destroyed":
        console.log("start called after destroyed");
        return;
      case "errored":
        console.log("start called after errored");
        return;
      case "initialized":
        this.wanted = true;
        if (this.listening) return;
        // A microphone still opening is the one this start gets: never a second stream.
        if (this.opening) return this.opening;
        this.frameProcessor.resume();
        try {
          if (this.ctx?.state === "suspended") await this.ctx.resume();
          await this.connectSource();
        } catch (e) {
          this.frameProcessor.pause(this.handle);
          throw e;
        }
        return;
      case "uninitialized":
        this.wanted = true;
        this.state = "initializing";
        this.frameProcessor.resume();
        try {
          await this.buildGraph();
          await this.connectSource();
        } catch (e) {
          this.state = "errored";
          this.frameProcessor.pause(this.handle);
          void this.ctx?.close().catch((e) => logDebug("close audio context failed:", e));
          throw e;
        }
        // destroy() may have run while the microphone was opening.
        if (this.state === "initializing") this.state = "initialized";
        return;
    }
  }

  pause(): void {
    // Also what a microphone still opening learns: it is closed as soon as it is open.
    this.wanted = false;
    if (!this.listening) return;
    this.listening = false;
    this.source?.stop();
    this.source = null;
    this.frameProcessor.pause(this.handle);
    // Nothing to hear: the audio graph stops rendering until the next start.
    void this.ctx?.suspend().catch(() => undefined);
  }

  destroy(): void {
    if (this.state === "destroyed") return;
    this.node?.port.postMessage({ message: Message.SpeechStop });
    this.pause();
    this.state = "destroyed";
    const ctx = this.ctx;
    this.node?.disconnect();
    this.node = null;
    this.ctx = null;
    // A frame may still be in the model; release only after it.
    this.chain = this.chain.then(async () => {
      await this.model.release().catch((e) => console.error("release failed:", e));
      await ctx?.close().catch((e) => logDebug("close audio context failed:", e));
    });
  }

  private async buildGraph() {
    const ctx = new AudioContext();
    this.ctx = ctx;
    // A context that stays suspended shows itself as a detector that hears nothing.
    if (ctx.state === "suspended") await ctx.resume().catch((e) => logWarn("resume audio context failed:", e));
    await ctx.audioWorklet.addModule(workletUrl);
    const node = new AudioWorkletNode(ctx, "vad-helper-worklet", {
      processorOptions: { frameSamples: MODELS[this.options.model].frameSamples },
    });
    node.port.onmessage = (e: MessageEvent) => {
      if (e.data?.message === Message.AudioFrame) this.enqueue(new Float32Array(e.data.data as ArrayBuffer));
    };
    // The worklet writes nothing to its output; the connection keeps it in the rendered graph.
    node.connect(ctx.destination);
    this.node = node;
  }

  private async connectSource() {
    const ctx = this.ctx!;
    const opening = (this.options.openSource ?? openMicrophone)(ctx, this.options.microphone);
    this.opening = opening.then(
      () => undefined,
      () => undefined,
    );
    let source: CaptureSource;
    try {
      source = await opening;
    } finally {
      this.opening = null;
    }
    if (this.state === "destroyed" || !this.node || !this.wanted) {
      // Switched off (or destroyed) while the microphone was opening.
      source.stop();
      if (this.state !== "destroyed") {
        this.frameProcessor.pause(this.handle);
        void ctx.suspend().catch(() => undefined);
      }
      return;
    }
    source.node.connect(this.node);
    this.source = source;
    this.listening = true;
  }

  private enqueue(frame: Float32Array) {
    this.chain = this.chain
      .then(() => this.frameProcessor.process(frame, this.handle))
      .catch((e) => console.error("VAD frame failed:", e));
  }

  private readonly handle = (ev: FrameEvent) => {
    const o = this.options;
    switch (ev.msg) {
      case Message.FrameProcessed:
        return o.onFrameProcessed(ev.probs, ev.frame);
      case Message.SpeechStart:
        return o.onSpeechStart();
      case Message.SpeechRealStart:
        return o.onSpeechRealStart();
      case Message.VADMisfire:
        return o.onVADMisfire();
      case Message.SpeechEnd:
        return o.onSpeechEnd(ev.audio);
    }
  };
}
