// Test speech: a sentence spoken by espeak-ng, resampled by sox to 16 kHz mono 16-bit, placed in
// silence (with an optional short click before it), and its measured bounds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const RATE = 16000;

/** The 16-bit samples of a 16 kHz mono WAV as floats (the data chunk is found by walking chunks). */
export function readWav(file) {
  const b = readFileSync(file);
  let at = 12;
  while (at + 8 <= b.length) {
    const id = b.toString("ascii", at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === "data") {
      const out = new Float32Array(size / 2);
      for (let i = 0; i < out.length; i++) out[i] = b.readInt16LE(at + 8 + 2 * i) / 32768;
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

export function writeWav(file, samples) {
  const b = Buffer.alloc(44 + samples.length * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples.length * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(RATE, 24);
  b.writeUInt32LE(RATE * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++) b.writeInt16LE(Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767), 44 + 2 * i);
  writeFileSync(file, b);
}

/** The sentence as 16 kHz samples, straight from espeak-ng and sox (undithered, so every run hears the same audio). */
export function spokenSentence(text, dir = mkdtempSync(join(tmpdir(), "hinto-speech-"))) {
  const raw = join(dir, "espeak.wav");
  const wav = join(dir, "speech16k.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "150", "-w", raw, text]);
  execFileSync("sox", ["-D", raw, "-r", String(RATE), "-c", "1", "-b", "16", wav]);
  return readWav(wav);
}

/**
 * Lead silence (with a 4 ms click at 0.5 s when asked), the sentence, trailing silence. Answers
 * the file, its samples and the speech bounds in ms (first and last sample above 2 % of full scale).
 */
export function speechFile(text, { lead = 1.5, trail = 2.5, click = true, dir = mkdtempSync(join(tmpdir(), "hinto-speech-")) } = {}) {
  const speech = spokenSentence(text, dir);
  const out = new Float32Array(Math.round((lead + trail) * RATE) + speech.length);
  if (click) for (let i = 0; i < 64; i++) out[RATE / 2 + i] = 0.9 * Math.exp(-i / 12) * (i % 2 ? -1 : 1);
  out.set(speech, Math.round(lead * RATE));
  let first = -1;
  let last = -1;
  for (let i = Math.round(lead * RATE); i < out.length; i++) {
    if (Math.abs(out[i]) > 0.02) {
      if (first < 0) first = i;
      last = i;
    }
  }
  const file = join(dir, "utterance.wav");
  writeWav(file, out);
  return { file, samples: out, startMs: (first / RATE) * 1000, endMs: (last / RATE) * 1000, durationMs: (out.length / RATE) * 1000 };
}
