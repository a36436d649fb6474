// Streaming Markdown benchmark: whole-text re-render per piece against the block-wise renderer,
// both in one run in headless Chromium. Usage: node bench/markdown/bench.mjs [rounds]
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, "../../build/bench-markdown");
const rounds = Number(process.argv[2] ?? 5);

await build({
  root: here,
  base: "./",
  logLevel: "warn",
  configFile: false,
  plugins: [react()],
  build: { outDir: out, emptyOutDir: true, target: "es2022" },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer(async (req, res) => {
  try {
    const file = path.join(out, path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)));
    if (!file.startsWith(out)) throw new Error("outside");
    const body = await readFile(file.endsWith("/") ? path.join(file, "index.html") : file);
    res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => typeof window.runBench === "function");
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  let ok = true;
  for (const layout of [false, true]) {
    const r = await page.evaluate(([n, l]) => window.runBench(n, l), [rounds, layout]);
    const pick = (v) => ({ total: med(r.result[v].map((s) => s.total)), p95: med(r.result[v].map((s) => s.p95)) });
    const naive = pick("naive");
    const ours = pick("ours");
    const what = layout ? "parse + render + commit + forced layout" : "parse + render + commit";
    console.log(`${what}: answer of ${r.chars} characters in ${r.pieces} pieces, median of ${rounds} rounds`);
    console.log(`  naive: total ${naive.total.toFixed(1)} ms, p95 per piece ${naive.p95.toFixed(2)} ms`);
    console.log(`  ours:  total ${ours.total.toFixed(1)} ms, p95 per piece ${ours.p95.toFixed(2)} ms`);
    console.log(`  ours/naive ${(ours.total / naive.total).toFixed(3)} (target <= 0.05); final DOM equal: ${r.same}`);
    if (!layout) ok = r.same && ours.total <= 0.05 * naive.total && ours.p95 <= 2;
  }
  console.log(ok ? "targets met" : "targets missed");
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser.close();
  server.close();
}
