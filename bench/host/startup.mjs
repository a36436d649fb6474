#!/usr/bin/env node
// Launch -> first paint: from the request that starts build/hinto (via WebKitWebDriver) to the
// page's first contentful paint, over several launches. Target: median <= 400 ms.
// Usage: node bench/host/startup.mjs [runs]   (HINTO_BENCH_BINARY=path measures another build)
import { HOST_BINARY, startDisplaySession, startDriver, waitFor } from "../../tests/harness/index.mjs";

const runs = Number(process.argv[2] ?? 7);
const binary = process.env.HINTO_BENCH_BINARY ?? HOST_BINARY;
const display = await startDisplaySession({ keyring: false, notifications: false });
const results = [];
const inPage = []; // the document's start -> first paint: the client's own share, without the launch
try {
  for (let i = 0; i < runs; i++) {
    const driver = await startDriver(display.env);
    try {
      const t0 = Date.now();
      const session = await driver.newSession(binary);
      const paint = await waitFor(
        () =>
          session.execute(`const p = performance.getEntriesByName("first-contentful-paint")[0] ||
                                      performance.getEntriesByName("first-paint")[0];
                           return p ? [performance.timeOrigin + p.startTime, p.startTime] : null;`),
        { timeout: 60000, what: "first paint" },
      );
      results.push(paint[0] - t0);
      inPage.push(paint[1]);
      await session.delete();
    } finally {
      await driver.stop();
    }
  }
  const sorted = [...results].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`launch -> first paint over ${runs} launches (ms): ${results.map((r) => r.toFixed(0)).join(" ")}`);
  console.log(`median ${median.toFixed(0)} ms  min ${sorted[0].toFixed(0)} ms  max ${sorted.at(-1).toFixed(0)} ms`);
  const page = [...inPage].sort((a, b) => a - b);
  console.log(`document start -> first paint: median ${page[Math.floor(page.length / 2)].toFixed(0)} ms`);
  console.log(`target median <= 400 ms: ${median <= 400 ? "met" : "NOT met"}`);
} finally {
  await display.stop();
}
