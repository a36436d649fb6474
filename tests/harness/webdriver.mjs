// A small W3C WebDriver client over fetch, enough to drive build/hinto through WebKitWebDriver.
import { startProcess, waitFor } from "./env.mjs";
import { freePort } from "./service.mjs";

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    let res;
    try {
      res = await fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(120000),
      });
    } catch (e) {
      // Name the command: a bare "aborted due to timeout" does not say which one hung.
      const what = path.startsWith("/execute") ? `${path} ${String(body?.script).slice(0, 200)}` : path;
      throw new WebDriverError(`${method} ${what}: ${e.message}`);
    }
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(`${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  /** Runs `script` (a function body; `arguments` holds args) and returns its value. */
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  /** Like execute, but the last argument is a callback that ends the script with its value. */
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }

  setScriptTimeout(ms) {
    return this.cmd("POST", "/timeouts", { script: ms });
  }

  async delete() {
    try {
      await this.cmd("DELETE", "");
    } catch {
      // the program may already be gone (process.exit, window closed)
    }
  }
}

/** Starts WebKitWebDriver on a free loopback port with the given environment. */
export async function startDriver(env) {
  const port = await freePort();
  const proc = startProcess("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (proc.child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${proc.output}`);
      const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) });
      return r.ok;
    },
    { timeout: 30000, what: "WebKitWebDriver" },
  );
  return {
    base,
    proc,
    async newSession(binary, args = ["--automation"]) {
      const res = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: {
              browserName: "hinto",
              "webkitgtk:browserOptions": { binary, args },
            },
          },
        }),
        signal: AbortSignal.timeout(120000),
      });
      const json = await res.json();
      if (!res.ok)
        throw new WebDriverError(`new session: ${json.value?.error}: ${json.value?.message}\n${proc.output}`);
      return new Session(base, json.value.sessionId);
    },
    stop: () => proc.stop(),
  };
}
