#!/usr/bin/env node
// End of speech -> transcribed text on loopback with the embedded engine: a 3-second espeak-ng
// utterance encoded as the client does (16 kHz mono 16-bit WAV, base64) and sent to the real
// service's /transcribe. Baseline: the utterance's own length. Target: median <= 1.5 s.
// Usage: node bench/voice/transcribe.mjs [runs]
import { readFileSync } from "node:fs";
import { startService } from "../../tests/harness/index.mjs";
import { spokenSentence, writeWav } from "../../tests/voice/speech.mjs";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const runs = Number(process.argv[2] ?? 10);
const dir = mkdtempSync(join(tmpdir(), "hinto-bench-voice-"));
const speech = spokenSentence("where is the key to the castle door", dir);
const utterance = new Float32Array(3 * 16000);
utterance.set(speech.subarray(0, utterance.length), 0);
const file = join(dir, "three-seconds.wav");
writeWav(file, utterance);

const service = await startService({ env: { ...process.env, HINTO_DAILY_VOICE_MESSAGES: "0" } });
try {
  const post = (path, body, token) =>
    fetch(service.url + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    }).then(async (r) => ({ status: r.status, data: await r.json() }));
  const signup = await post("/auth/signup", { email: "bench@example.com", password: "correct horse", displayName: "Bench" });
  const token = signup.data.token;
  const times = [];
  let text = "";
  for (let i = 0; i < runs + 1; i++) {
    const t0 = performance.now();
    const audio = readFileSync(file).toString("base64");
    const r = await post("/transcribe", { audio, mime: "audio/wav" }, token);
    const ms = performance.now() - t0;
    if (r.status !== 200) throw new Error(JSON.stringify(r));
    text = r.data.text;
    if (i > 0) times.push(ms); // the first run only warms the decoder pool
  }
  const sorted = [...times].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  console.log(`/transcribe, 3.0 s utterance, embedded engine, ${runs} runs: "${text}"`);
  console.log(`median ${q(0.5).toFixed(0)} ms  p90 ${q(0.9).toFixed(0)} ms  (baseline: the utterance itself, 3000 ms; real-time factor ${(q(0.5) / 3000).toFixed(2)})`);
  console.log(`target median <= 1500 ms: ${q(0.5) <= 1500 ? "met" : "NOT met"}`);
} finally {
  await service?.stop();
}
