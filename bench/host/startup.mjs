#!/usr/bin/env node
// Launch -> first paint as a player sees it: the bench starts build/hinto itself (no WebDriver)
// under Xvfb, pointed at the real reference service, signed out (no stored token: the first screen
// the player gets). The host runs with HINTO_TRACE_STARTUP=1 and prints one line at the page's first
// contentful paint, stamped against its own process creation; the bench also times it from its
// own spawn call. Every launch after the first finds the web engine's caches as a player would.
// Target: median <= 400 ms.
// Usage: node bench/host/startup.mjs [runs]   (HINTO_BENCH_BINARY=path measures another build;
// HINTO_BENCH_BASELINE=path alternates launches with that build, so both see the same machine load)
import { loadavg } from "node:os";
import { HOST_BINARY, startDisplaySession, startProcess, startService, startupTrace, waitFor } from "../../tests/harness/index.mjs";

const runs = Number(process.argv[2] ?? 12);
const binaries = [process.env.HINTO_BENCH_BINARY ?? HOST_BINARY, process.env.HINTO_BENCH_BASELINE].filter(Boolean);

const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

function report(binary, list) {
  const host = list.map((l) => l.host);
  console.log(`${binary}\nlaunch -> first paint (host's trace, from process creation) over ${list.length} launches, ms: ${host.join(" ")}`);
  console.log(`median ${percentile(host, 50)} ms  p90 ${percentile(host, 90)} ms  min ${Math.min(...host)}  max ${Math.max(...host)}`);
  const line = list.map((l) => l.spawnToLine);
  console.log(`bench's spawn call -> trace line received: median ${percentile(line, 50)} ms  p90 ${percentile(line, 90)} ms`);
  // Where the time goes: the median of each milestone.
  const names = Object.keys(list[0].marks);
  console.log(`milestones (median ms after launch): ${names.map((n) => `${n} ${percentile(list.map((l) => l.marks[n] ?? NaN), 50)}`).join(", ")}`);
  console.log(`target median <= 400 ms: ${percentile(host, 50) <= 400 ? "met" : "NOT met"}`);
}

const display = await startDisplaySession({ keyring: true, notifications: false });
const service = await startService({ env: display.env });
const launches = binaries.map(() => []); // per binary: { host, spawnToLine, marks }
try {
  const env = { ...display.env, HINTO_SERVICE_URL: service.url, HINTO_TRACE_STARTUP: "1" };
  for (let i = 0; i < runs * binaries.length; i++) {
    const which = i % binaries.length;
    const binary = binaries[which];
    const spawned = performance.now();
    const host = startProcess(binary, [], { env });
    let lineAt = null;
    host.child.stderr.on("data", () => (lineAt ??= startupTrace(host.output) ? performance.now() : null));
    try {
      const trace = await waitFor(() => startupTrace(host.output), { timeout: 60000, interval: 20, what: "the trace line" });
      launches[which].push({ host: trace.paintMs, marks: Object.fromEntries(trace.marks), spawnToLine: Math.round(lineAt - spawned) });
    } finally {
      await host.stop();
    }
  }
  binaries.forEach((binary, b) => report(binary, launches[b]));
  console.log(`load average after the runs: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
} finally {
  await service.stop();
  await display.stop();
}
