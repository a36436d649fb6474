// Shared set-up for client end-to-end tests: the built client served from build/ui on loopback,
// Debian's Chromium driven by Playwright, a fake host bridge and a routed service.
import { after, before } from "node:test";
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { PRESS_INTERVAL_MS } from "../harness/paths.mjs";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const UI = join(ROOT, "build/ui");
export const SHOTS = join(ROOT, "build/screenshots");
export const SERVICE = "http://service.test";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

function newestSource(dir) {
  let newest = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    newest = Math.max(newest, e.isDirectory() ? newestSource(p) : statSync(p).mtimeMs);
  }
  return newest;
}

/** Builds the client when build/ui is missing or older than its sources. */
export async function ensureBuilt() {
  const index = join(UI, "index.html");
  const stale = () => statSync(index).mtimeMs < Math.max(newestSource(join(ROOT, "ui")), newestSource(join(ROOT, "assets")));
  if (!existsSync(index) || stale()) {
    execFileSync("npm", ["run", "-s", "build"], { cwd: ROOT, stdio: "inherit" });
  }
}

/** Serves a built client folder (build/ui by default) on 127.0.0.1; resolves with its origin and a close function. */
export async function serveClient(dir = UI) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    if (!file.startsWith(dir)) return void res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Runs in the page before any client script. State lives in sessionStorage so it survives reloads
// (a "restart" of the client) within one test, like the real host and its secret store would.
function fakeHostScript(opts) {
  const KEY = "__fakeHost";
  const saved = sessionStorage.getItem(KEY);
  const state = saved
    ? JSON.parse(saved)
    : {
        calls: [],
        secrets: opts.secrets ?? {},
        visible: true,
        position: null,
        registered: [],
        taken: opts.taken ?? [],
        update: opts.update ?? null,
        installFails: opts.installFails ?? 0,
        notificationPermission: opts.notificationPermission ?? true,
        secretSetFails: opts.secretSetFails ?? false,
        starts: 0,
      };
  state.starts++;
  const save = () => sessionStorage.setItem(KEY, JSON.stringify(state));
  save();
  window.__HINTO_CONFIG__ = { serviceUrl: opts.serviceUrl, version: "1.1.2" };
  // The fake desktop: the primary monitor with a panel at the bottom, and a second one to its left.
  const PRIMARY_MONITOR = {
    name: "XWAYLAND0",
    size: { width: 1920, height: 1080 },
    position: { x: 0, y: 0 },
    scaleFactor: 1,
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  };
  const LEFT_MONITOR = {
    name: "XWAYLAND1",
    size: { width: 2560, height: 1440 },
    position: { x: -2560, y: 0 },
    scaleFactor: 1,
    workArea: { position: { x: -2560, y: 0 }, size: { width: 2560, height: 1440 } },
  };
  const norm = (a) => a.toLowerCase();
  const handlers = {
    "window.is_visible": () => state.visible,
    "window.show": () => void (state.visible = true),
    "window.hide": () => void (state.visible = false),
    "window.set_focus": () => null,
    "window.outer_size": () => ({ width: 400, height: 500 }),
    "window.current_monitor": () => PRIMARY_MONITOR,
    "window.primary_monitor": () => PRIMARY_MONITOR,
    "window.available_monitors": () => [PRIMARY_MONITOR, LEFT_MONITOR],
    "window.set_position": ({ x, y }) => void (state.position = { x, y }),
    "window.set_content_protection": () => {
      throw new Error("content protection is not available on X11");
    },
    "window.start_dragging": () => null,
    "shortcut.register": ({ accelerators }) => {
      for (const a of accelerators) {
        if (state.taken.map(norm).includes(norm(a)) || state.registered.includes(norm(a)))
          throw new Error(`${a} is already registered`);
      }
      state.registered.push(...accelerators.map(norm));
      return null;
    },
    "shortcut.unregister": ({ accelerators }) => {
      for (const a of accelerators) {
        const i = state.registered.indexOf(norm(a));
        if (i < 0) throw new Error(`${a} is not registered`);
        state.registered.splice(i, 1);
      }
      return null;
    },
    "secret.get": ({ name }) => state.secrets[name] ?? null,
    "secret.set": ({ name, value }) => {
      if (state.secretSetFails) throw new Error("secret store timed out");
      state.secrets[name] = value;
    },
    "secret.delete": ({ name }) => void delete state.secrets[name],
    "set_gamepad_enabled": () => null,
    "gamepad_status": () => ({ supported: true }),
    "detect_game": () => opts.detected ?? null,
    "updater.check": () => state.update,
    "updater.download_and_install": () => {
      if (state.installFails > 0) {
        state.installFails--;
        throw new Error("Download request failed with status: 503");
      }
      return null;
    },
    "process.restart": () => null,
    "notification.is_permission_granted": () => state.notificationPermission,
    "notification.request_permission": () => (state.notificationPermission ? "granted" : "denied"),
    "notification.show": () => null,
  };
  window.webkit = {
    messageHandlers: {
      hinto: {
        postMessage(msg) {
          state.calls.push({ cmd: msg.cmd, args: msg.args });
          const h = handlers[msg.cmd];
          let result;
          try {
            if (!h) throw new Error(`command ${msg.cmd} not found`);
            result = h(msg.args ?? {});
          } catch (e) {
            save();
            return Promise.reject(new Error(e.message));
          } finally {
            save();
          }
          return Promise.resolve(result === undefined ? null : result);
        },
      },
    },
  };
  window.__fakeHost = {
    state: () => JSON.parse(sessionStorage.getItem(KEY)),
    emit: (event, payload) =>
      window.dispatchEvent(new CustomEvent("hinto-host-event", { detail: { event, payload } })),
  };
}

/**
 * A fresh context with the fake host and a routed service. `service(req)` answers each request with
 * { status, body } or undefined for 404; requests are recorded in `requests`.
 */
export async function openClient(browser, origin, opts = {}) {
  const context = await browser.newContext({ viewport: { width: 400, height: 500 }, locale: opts.locale ?? "en-US" });
  await context.addInitScript(fakeHostScript, {
    serviceUrl: SERVICE,
    secrets: opts.secrets,
    taken: opts.taken,
    update: opts.update,
    installFails: opts.installFails,
    secretSetFails: opts.secretSetFails,
    detected: opts.detected,
  });
  if (opts.prefs) {
    await context.addInitScript((prefs) => {
      if (sessionStorage.getItem("__prefsSeeded")) return;
      sessionStorage.setItem("__prefsSeeded", "1");
      for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
    }, opts.prefs);
  }
  const requests = [];
  const background = [];
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "Content-Type, Authorization",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
  };
  await context.route(`${SERVICE}/**`, async (route) => {
    const req = route.request();
    if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const entry = {
      method: req.method(),
      path: new URL(req.url()).pathname,
      headers: req.headers(),
      body: req.postData() ? JSON.parse(req.postData()) : null,
    };
    // The game catalogue loads at every start; tests that do not ask for it get an empty one,
    // kept out of `requests` so those record only what the screen under test sent.
    if (entry.path === "/games" && !opts.routeGames) {
      background.push(entry);
      return route.fulfill({ status: 200, headers: { ...cors, "Content-Type": "application/json" }, body: JSON.stringify(opts.games ?? []) });
    }
    requests.push(entry);
    const answer = (await opts.service?.(entry)) ?? { status: 404, body: { error: "not found" } };
    if (answer.abort) return route.abort("connectionrefused");
    await route.fulfill({
      status: answer.status ?? 200,
      headers: { ...cors, "Content-Type": "application/json" },
      body: typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {}),
    });
  });
  // The realtime channel reaches a silent socket here instead of trying the network (and logging its URL).
  await context.routeWebSocket(/^ws:\/\/service\.test\//, () => {});
  const page = await context.newPage();
  const logs = [];
  page.on("console", (m) => logs.push(`${m.type()}: ${m.text()}`));
  await page.goto(origin + "/");
  return { context, page, requests, background, logs, host: () => page.evaluate(() => window.__fakeHost.state()) };
}

let axeSource = null;

/**
 * Runs axe-core over what the page shows and answers its serious and critical findings, each as
 * "rule: help — first nodes" (an empty list when there are none).
 */
export async function accessibilityFindings(page) {
  axeSource ??= readFileSync(join(ROOT, "node_modules/axe-core/axe.min.js"), "utf8");
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.help} — ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
  });
}

export async function screenshot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

/** Polls `fn` until it returns a truthy value (generous: the machine is shared and loaded). */
export async function until(fn, what = "condition", timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Waits until the page's own clock has moved one press-filter interval past now. */
export async function pressIntervalPassed(page) {
  const now = () => page.evaluate(() => performance.now());
  const start = await now();
  await until(async () => (await now()) - start > PRESS_INTERVAL_MS, "the press interval");
}

export const USER = { id: "u1", email: "ana@example.com", displayName: "Ana", friendCode: "ANA-1234" };
export const ME = { user: USER, usage: { limit: 20, remaining: 18 } };

/**
 * Shared set-up of a browser test file: the built client served on loopback and one Chromium.
 * `open(opts)` is `openClient` against them.
 */
export function clientSuite() {
  let browser, server;
  before(async () => {
    await ensureBuilt();
    server = await serveClient();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    open: (opts) => openClient(browser, server.origin, opts),
    get origin() {
      return server.origin;
    },
  };
}
