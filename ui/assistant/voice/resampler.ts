// Cuts the microphone's samples into fixed-size 16 kHz frames by plain block averaging. Runs on the
// audio thread (inside the capture worklet), so it allocates only per finished frame.
export const TARGET_SAMPLE_RATE = 16000;

export interface ResamplerOptions {
  nativeSampleRate: number;
  targetSampleRate?: number;
  targetFrameSize: number;
}

export class Resampler {
  private readonly native: number;
  private readonly target: number;
  private readonly frameSize: number;
  private buffer: Float32Array;
  private length = 0;

  constructor(opts: ResamplerOptions) {
    this.native = opts.nativeSampleRate;
    this.target = opts.targetSampleRate ?? TARGET_SAMPLE_RATE;
    this.frameSize = opts.targetFrameSize;
    if (this.native < this.target) {
      console.error("nativeSampleRate is too low. Should have 16000 = targetSampleRate <= nativeSampleRate");
    }
    this.buffer = new Float32Array(Math.ceil((this.frameSize * this.native) / this.target) * 2 + 4096);
  }

  /** Appends one block of input and answers every frame that is now complete, in order. */
  process(block: Float32Array): Float32Array[] {
    this.append(block);
    const frames: Float32Array[] = [];
    while ((this.length * this.target) / this.native >= this.frameSize) frames.push(this.takeFrame());
    return frames;
  }

  private append(block: Float32Array) {
    if (this.length + block.length > this.buffer.length) {
      const bigger = new Float32Array(Math.max(this.buffer.length * 2, this.length + block.length));
      bigger.set(this.buffer.subarray(0, this.length));
      this.buffer = bigger;
    }
    this.buffer.set(block, this.length);
    this.length += block.length;
  }

  private takeFrame(): Float32Array {
    const out = new Float32Array(this.frameSize);
    const buf = this.buffer;
    let read = 0;
    for (let t = 0; t < this.frameSize; t++) {
      // Input samples strictly before (t + 1) * native / target belong to output sample t.
      const end = Math.min(this.length, Math.ceil(((t + 1) * this.native) / this.target));
      let sum = 0;
      let count = 0;
      for (; read < end; read++, count++) sum += buf[read];
      out[t] = count > 0 ? sum / count : 0;
    }
    buf.copyWithin(0, read, this.length);
    this.length -= read;
    return out;
  }
}
