import { describe, expect, it, vi } from "vitest";
import { Resampler } from "./resampler";
import { encodeWavPcm16 } from "./wav";

const ramp = (n: number, start = 0) => Float32Array.from({ length: n }, (_, i) => start + i);

describe("Resampler", () => {
  it("at 48 kHz averages exactly three input samples per output sample", () => {
    const r = new Resampler({ nativeSampleRate: 48000, targetFrameSize: 4 });
    const frames = r.process(ramp(14));
    expect(frames.map((f) => Array.from(f))).toEqual([[1, 4, 7, 10]]);
    // The two left-over samples open the next frame.
    expect(Array.from(r.process(ramp(10, 14))[0])).toEqual([13, 16, 19, 22]);
  });

  it("at 44.1 kHz takes 3 or 2 samples as the positions (t+1)*44100/16000 fall", () => {
    const r = new Resampler({ nativeSampleRate: 44100, targetFrameSize: 6 });
    const [frame] = r.process(ramp(20));
    // Bounds ceil(2.76)=3, ceil(5.51)=6, ceil(8.27)=9, ceil(11.03)=12, ceil(13.78)=14, ceil(16.54)=17.
    expect(Array.from(frame)).toEqual([1, 4, 7, 10, 12.5, 15]);
  });

  it("frames arbitrary block sizes into the same frames as one big block", () => {
    const input = Float32Array.from({ length: 48000 }, (_, i) => Math.sin(i / 7));
    const whole = new Resampler({ nativeSampleRate: 48000, targetFrameSize: 512 }).process(input);
    const r = new Resampler({ nativeSampleRate: 48000, targetFrameSize: 512 });
    const pieces: Float32Array[] = [];
    for (let at = 0, n = 1; at < input.length; at += n, n = (n * 7) % 300 + 1)
      pieces.push(...r.process(input.subarray(at, Math.min(input.length, at + n))));
    expect(pieces.length).toBe(Math.floor(16000 / 512));
    expect(pieces).toEqual(whole);
  });

  it("logs a device rate below 16 kHz", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    new Resampler({ nativeSampleRate: 8000, targetFrameSize: 512 });
    expect(err).toHaveBeenCalledWith("nativeSampleRate is too low. Should have 16000 = targetSampleRate <= nativeSampleRate");
    err.mockRestore();
  });
});

describe("encodeWavPcm16", () => {
  it("writes the 44-byte header and clamped, truncated 16-bit samples", () => {
    const wav = encodeWavPcm16(Float32Array.from([0, 1, -1, 2, -2, 0.5, -0.5, 0.99999]));
    const v = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect([v.getUint32(4, true), v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true)]).toEqual([52, 16, 1, 1]);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([16000, 32000, 2, 16]);
    expect(v.getUint32(40, true)).toBe(16);
    const samples = Array.from({ length: 8 }, (_, i) => v.getInt16(44 + 2 * i, true));
    expect(samples).toEqual([0, 32767, -32768, 32767, -32768, 16383, -16384, 32766]);
  });
});
