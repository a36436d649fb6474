#!/usr/bin/env node
// Voice detector cost per frame in the real web view: the client's own engine (onnxruntime-web's
// wasm CPU backend, one thread) running the Silero "v5" and "legacy" models over espeak-ng speech,
// one frame after another as the detector does. Baseline: the frame's own duration (real time).
// Targets: median <= 0.5 ms per 32 ms "v5" frame, <= 1.5 ms per 96 ms "legacy" frame.
// Usage: node bench/voice/detector.mjs [passes]
import { readFileSync } from "node:fs";
import { startDisplaySession, startHost } from "../../tests/harness/index.mjs";
import { speechFile } from "../../tests/voice/speech.mjs";

const passes = Number(process.argv[2] ?? 4);
const speech = speechFile("Where can I find the blacksmith in the old town", { lead: 0.5, trail: 0.5, click: false });
const display = await startDisplaySession({ keyring: false, notifications: false });
let host;
try {
  host = await startHost({ display });
  // WebKit coarsens performance.now() to 1 ms: time batches of 16 frames and divide.
  const result = await host.session.executeAsync(
    `const [wavBase64, passes, done] = arguments;
     (async () => {
       const engine = await import("/voice-engine.js");
       const bytes = Uint8Array.from(atob(wavBase64), (c) => c.charCodeAt(0));
       const view = new DataView(bytes.buffer, 44);
       const samples = new Float32Array(view.byteLength / 2);
       for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(2 * i, true) / 32768;
       const t0 = performance.now();
       const ort = await engine.loadRuntime("/");
       const out = { loadMs: 0, models: {} };
       for (const name of ["v5", "legacy"]) {
         const shape = engine.MODELS[name];
         const s0 = performance.now();
         const model = await engine.createModel(name, ort, await (await fetch("/" + shape.file)).arrayBuffer(),
           { executionProviders: ["wasm"], logSeverityLevel: 3 });
         const sessionMs = performance.now() - s0;
         if (name === "v5") out.loadMs = performance.now() - t0;
         const frames = [];
         for (let at = 0; at + shape.frameSamples <= samples.length; at += shape.frameSamples)
           frames.push(samples.slice(at, at + shape.frameSamples));
         for (let i = 0; i < 20; i++) await model.process(frames[i % frames.length]); // warm-up
         const batch = 16, times = [];
         for (let p = 0; p < passes; p++) {
           model.reset_state();
           for (let i = 0; i + batch <= frames.length; i += batch) {
             const s = performance.now();
             for (let j = 0; j < batch; j++) await model.process(frames[i + j]);
             times.push((performance.now() - s) / batch);
           }
         }
         await model.release();
         out.models[name] = { sessionMs, frameMs: shape.frameSamples / 16, times };
       }
       done(out);
     })().catch((e) => done(String(e && e.stack || e)));`,
    [readFileSync(speech.file).toString("base64"), passes],
  );
  if (typeof result === "string") throw new Error(result);
  const targets = { v5: 0.5, legacy: 1.5 };
  console.log(`first use: runtime + v5 session ready in ${result.loadMs.toFixed(0)} ms`);
  for (const [name, m] of Object.entries(result.models)) {
    const sorted = [...m.times].sort((a, b) => a - b);
    const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
    console.log(
      `${name}: ${m.times.length * 16} frames, median ${q(0.5).toFixed(3)} ms  p90 ${q(0.9).toFixed(3)} ms per ${m.frameMs} ms frame` +
        ` (baseline real time ${m.frameMs} ms; ${(m.frameMs / q(0.5)).toFixed(0)}x faster); session ${m.sessionMs.toFixed(0)} ms`,
    );
    console.log(`target median <= ${targets[name]} ms: ${q(0.5) <= targets[name] ? "met" : "NOT met"}`);
  }
} finally {
  await host?.stop();
  await display.stop();
}
