// Spoken-answer latency: from a 12-word sentence completing in the stream to its clip starting to
// play, with the service's embedded espeak-ng voice, against playing the same clip from memory.
// Usage: node bench/answers/speech.mjs [rounds]   (needs build/hinto-service)
import { build } from "vite";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { chromium } from "playwright-core";
import { startService } from "../../tests/harness/index.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, "../../build/bench-answers");
const rounds = Number(process.argv[2] ?? 30);

await build({ root: here, base: "./", logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true, target: "es2022" } });
const page = createServer(async (req, res) => {
  try {
    const file = path.join(out, path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)));
    if (!file.startsWith(out)) throw new Error("outside");
    const body = await readFile(file);
    res.writeHead(200, { "Content-Type": file.endsWith(".js") ? "text/javascript" : "text/html" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => page.listen(0, "127.0.0.1", r));

const service = await startService();
if (!service) throw new Error("build/hinto-service is not built");
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
});
try {
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "bench@example.com", password: "correct horse battery", displayName: "Bench" }),
  }).then((r) => r.json());
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${page.address().port}/index.html`);
  await tab.waitForFunction(() => typeof window.runBench === "function");
  const r = await tab.evaluate(([u, t, n]) => window.runBench(u, t, n), [service.url, signup.token, rounds]);
  const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
  const line = (name, xs) =>
    console.log(`  ${name}: median ${q(xs, 0.5).toFixed(1)} ms, p90 ${q(xs, 0.9).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms`);
  console.log(`sentence of ${r.words} words, ${rounds} rounds`);
  line("baseline, clip already in memory", r.local);
  line("sentence complete -> clip playing (espeak-ng via /tts)", r.spoken);
  const ok = q(r.spoken, 0.5) <= 250;
  console.log(ok ? "target met (<= 250 ms median)" : "target missed (<= 250 ms median)");
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser.close();
  await service.stop();
  page.close();
}
