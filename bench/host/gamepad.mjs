#!/usr/bin/env node
// Gamepad monitor: the host's idle CPU with the monitor on and one virtual controller attached
// (against the same host with the monitor off, in the same run), and the latency from a button
// press on the virtual controller to the page's "gamepad://nav" handler.
// Targets: idle <= 0.5 % of one core; latency median <= 20 ms.
// Usage: node bench/host/gamepad.mjs [idle seconds per phase = 60] [presses = 100]
import { readFileSync, readdirSync } from "node:fs";
import { startDisplaySession, startHost, waitFor, x11 } from "../../tests/harness/index.mjs";

const seconds = Number(process.argv[2] ?? 60);
const presses = Number(process.argv[3] ?? 100);
const TICK = 100; // clock ticks per second on Linux

/** utime + stime of a process or thread, in ticks. */
function cpuTicks(statPath) {
  const stat = readFileSync(statPath, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(f[11]) + Number(f[12]);
}
function monitorThread(pid) {
  for (const tid of readdirSync(`/proc/${pid}/task`))
    if (readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim() === "hinto-gamepad") return tid;
  return null;
}
async function idle(pid, tid) {
  const p0 = cpuTicks(`/proc/${pid}/stat`);
  const t0 = tid ? cpuTicks(`/proc/${pid}/task/${tid}/stat`) : 0;
  const start = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const pct = (ticks) => ((ticks / TICK / wall) * 100).toFixed(3);
  return {
    host: pct(cpuTicks(`/proc/${pid}/stat`) - p0),
    monitor: tid ? pct(cpuTicks(`/proc/${pid}/task/${tid}/stat`) - t0) : "-",
  };
}

const display = await startDisplaySession({ keyring: false, notifications: false });
let host;
try {
  host = await startHost({ display });
  const [win] = await waitFor(async () => {
    const w = await x11.windows(display.env);
    return w.length ? w : null;
  }, { what: "the main window" });
  const pid = Number((await x11.prop(display.env, win, "_NET_WM_PID")).split("=")[1]);
  const tid = monitorThread(pid);
  const pad = (action, button) => host.invoke("automation_gamepad", { action, button });

  await host.invoke("set_gamepad_enabled", { enabled: true });
  await host.invoke("set_gamepad_capture", { capture: true });
  await host.recordEvents();
  await pad("attach");
  // Two turns later the monitor has picked the controller up (a press made before that would be
  // the controller's state when opened, not a press).
  const turn = (await pad("turns")) + 2;
  await waitFor(async () => (await pad("turns")) >= turn, { what: "the monitor to see the controller" });
  await pad("press", "down");
  await host.waitForEvents("gamepad://nav", 1);
  await pad("release", "down");

  // Latency, timed in the page: press (alternating down / up so that each press is a change) to
  // the listener. WebKit's clock has 1 ms steps.
  const latencies = async (n) => {
    const times = await host.session.executeAsync(
      `const [n, done] = arguments;
       const h = window.webkit.messageHandlers.hinto, key = window.__HINTO_CONFIG__.bridgeKey;
       const call = (action, button) => h.postMessage({ cmd: "automation_gamepad", args: { action, button }, key });
       let arrived = null;
       window.addEventListener("hinto-host-event", (e) => {
         if (e.detail.event === "gamepad://nav" && arrived) arrived(performance.now());
       });
       (async () => {
         const t = [];
         for (let i = 0; i < n; i++) {
           const b = i % 2 ? "up" : "down";
           const got = new Promise((r) => (arrived = r));
           const s = performance.now();
           await call("press", b);
           t.push((await got) - s);
           arrived = null;
           await call("release", b);
         }
         done(t);
       })().catch((e) => done(String(e)));`,
      [n],
    );
    if (!Array.isArray(times)) throw new Error(times);
    return [...times].sort((a, b) => a - b);
  };
  const q = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const sorted = await latencies(presses);
  // The monitor slows down after about three seconds without input: the first press after a rest.
  // (The wait is kept here, not in the page: a hidden page's timers are throttled.)
  const rested = [];
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 3500));
    rested.push(...(await latencies(1)));
  }
  rested.sort((a, b) => a - b);

  await host.invoke("set_gamepad_capture", { capture: false });
  const on = await idle(pid, tid);
  await host.invoke("set_gamepad_enabled", { enabled: false });
  const off = await idle(pid, tid);

  console.log(`gamepad monitor, one virtual controller attached, ${seconds} s idle per phase`);
  console.log(`host CPU, monitor on:  ${on.host} % of one core (monitor thread ${on.monitor} %)`);
  console.log(`host CPU, monitor off: ${off.host} % of one core (monitor thread ${off.monitor} %)`);
  console.log(`target monitor on <= 0.5 %: ${Number(on.host) <= 0.5 ? "met" : "NOT met"}`);
  console.log(`button -> page handler, ${presses} presses in a row: median ${q(sorted, 0.5).toFixed(1)} ms  p90 ${q(sorted, 0.9).toFixed(1)} ms  max ${sorted.at(-1).toFixed(1)} ms`);
  console.log(`target median <= 20 ms: ${q(sorted, 0.5) <= 20 ? "met" : "NOT met"}`);
  console.log(`first press after 3.5 s without input, 5 presses: median ${q(rested, 0.5).toFixed(1)} ms  max ${rested.at(-1).toFixed(1)} ms`);
} finally {
  await host?.stop();
  await display.stop();
}
