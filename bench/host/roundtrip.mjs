#!/usr/bin/env node
// Bridge round trip: 1,000 sequential calls of a trivial command from the page, timed in the page.
// Target: median <= 0.3 ms.  Usage: node bench/host/roundtrip.mjs [calls]
import { startDisplaySession, startHost } from "../../tests/harness/index.mjs";

const calls = Number(process.argv[2] ?? 1000);
const display = await startDisplaySession({ keyring: false, notifications: false });
let host;
try {
  host = await startHost({ display });
  // WebKit coarsens performance.now() to 1 ms, so time batches of 20 calls and divide.
  const batch = 20;
  const perCall = await host.session.executeAsync(
    `const [n, batch, done] = arguments;
     const h = window.webkit.messageHandlers.hinto, key = window.__HINTO_CONFIG__.bridgeKey;
     (async () => {
       for (let i = 0; i < 50; i++) await h.postMessage({ cmd: "app.version", args: {}, key }); // warm-up
       const t = [];
       for (let i = 0; i < n; i += batch) {
         const s = performance.now();
         for (let j = 0; j < batch; j++) await h.postMessage({ cmd: "app.version", args: {}, key });
         t.push((performance.now() - s) / batch);
       }
       done(t);
     })().catch((e) => done(String(e)));`,
    [calls, batch],
  );
  if (!Array.isArray(perCall)) throw new Error(perCall);
  const sorted = [...perCall].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const mean = perCall.reduce((a, b) => a + b, 0) / perCall.length;
  console.log(`bridge round trip, ${calls} sequential calls (app.version), per-call time of ${batch}-call batches`);
  console.log(`median ${q(0.5).toFixed(3)} ms  p90 ${q(0.9).toFixed(3)} ms  mean ${mean.toFixed(3)} ms  total ${(mean * calls).toFixed(0)} ms`);
  console.log(`target median <= 0.3 ms: ${q(0.5) <= 0.3 ? "met" : "NOT met"}`);
} finally {
  await host?.stop();
  await display.stop();
}
