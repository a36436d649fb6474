// The real program under WebDriver: build/hinto started by WebKitWebDriver inside a display
// session, pointed at the reference service when one is running.
import { existsSync } from "node:fs";
import { HOST_BINARY } from "./paths.mjs";
import { startDisplaySession, waitFor } from "./env.mjs";
import { startService } from "./service.mjs";
import { startDriver } from "./webdriver.mjs";

const CALL_SCRIPT = `
const [cmd, args, done] = arguments;
const key = window.__HINTO_CONFIG__ && window.__HINTO_CONFIG__.bridgeKey;
window.webkit.messageHandlers.hinto.postMessage({ cmd, args, key }).then(
  (value) => done({ ok: true, value: value === undefined ? null : value }),
  (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`;

export class HostError extends Error {}

/**
 * The start-up trace line a host prints with HINTO_TRACE_STARTUP=1, read from its output:
 * { paintMs, marks: [[name, ms after launch], ...] } in the order printed, or null before it comes.
 */
export function startupTrace(output) {
  const m = /hinto: startup trace: first paint (\d+) ms after launch \(([^)]*)\)\n/.exec(output);
  if (!m) return null;
  const marks = m[2].split(", ").map((p) => {
    const at = p.lastIndexOf(" ");
    return [p.slice(0, at), Number(p.slice(at + 1))];
  });
  return { paintMs: Number(m[1]), marks };
}

/**
 * Opens a WebDriver session on build/hinto. `display` is a session from startDisplaySession;
 * `env` adds variables for the program (e.g. HINTO_SERVICE_URL).
 * Returns { session, driver, call, invoke, recordEvents, events, waitForEvents, stop }.
 */
export async function startHost({ display, env = {}, binary = HOST_BINARY } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is not built (run make)`);
  const driver = await startDriver({ ...display.env, ...env });
  let session;
  try {
    session = await driver.newSession(binary);
    await session.setScriptTimeout(60000);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__HINTO_CONFIG__"), {
      timeout: 60000,
      what: "the client document",
    });
  } catch (e) {
    await driver.stop();
    throw e;
  }
  const host = {
    session,
    driver,
    /** Calls a host command; resolves to {ok, value} or {ok: false, error}. */
    call: (cmd, args = {}) => session.executeAsync(CALL_SCRIPT, [cmd, args]),
    /** Calls a host command; resolves to its value or throws HostError with the host's text. */
    async invoke(cmd, args = {}) {
      const r = await host.call(cmd, args);
      if (!r.ok) throw new HostError(r.error);
      return r.value;
    },
    /** Starts keeping every host event the page receives. */
    recordEvents: () =>
      session.execute(`if (!window.__hintoRecorded) { window.__hintoRecorded = [];
        window.addEventListener("hinto-host-event", (e) => window.__hintoRecorded.push(e.detail)); }`),
    /** Recorded events, optionally only those named `name`. */
    events: (name) =>
      session.execute("const n = arguments[0]; return (window.__hintoRecorded || []).filter((e) => !n || e.event === n);", [
        name ?? null,
      ]),
    async waitForEvents(name, count, timeout = 30000) {
      return waitFor(async () => {
        const list = await host.events(name);
        return list.length >= count ? list : null;
      }, { timeout, what: `${count} "${name}" event(s)` });
    },
    async stop() {
      await session.delete();
      await driver.stop();
    },
  };
  return host;
}

/**
 * Everything at once: display session, reference service (if built) and the host pointed at it.
 * Returns { display, service, host, stop() }.
 */
export async function startFullStack({ displayOptions, env = {} } = {}) {
  const display = await startDisplaySession(displayOptions);
  let service = null;
  let host = null;
  try {
    service = await startService({ env: display.env });
    host = await startHost({ display, env: { ...(service ? { HINTO_SERVICE_URL: service.url } : {}), ...env } });
  } catch (e) {
    await service?.stop();
    await display.stop();
    throw e;
  }
  return {
    display,
    service,
    host,
    async stop() {
      await host.stop();
      await service?.stop();
      await display.stop();
    },
  };
}
