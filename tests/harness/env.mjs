// A private desktop session for one test: Xvfb on a free display, a D-Bus session bus with an
// unlocked gnome-keyring and a notification daemon, and fresh HOME / XDG folders.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export const NOTIFICATION_DAEMON = "/usr/lib/notification-daemon/notification-daemon";

/** Polls `fn` until it returns a truthy value (or resolves to one); throws after `timeout` ms. */
export async function waitFor(fn, { timeout = 30000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** Starts a process in its own process group; `stop()` ends the whole group. */
export function startProcess(cmd, args, { env, stdio = ["ignore", "pipe", "pipe"], cwd } = {}) {
  const child = spawn(cmd, args, { env, stdio, cwd, detached: true });
  let output = "";
  child.stdout?.on("data", (d) => (output += d));
  child.stderr?.on("data", (d) => (output += d));
  const exited = once(child, "exit").catch(() => {});
  return {
    child,
    get output() {
      return output;
    },
    exited,
    async stop(signal = "SIGTERM") {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        process.kill(-child.pid, signal);
      } catch {
        return;
      }
      const t = setTimeout(() => {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {}
      }, 5000);
      await exited;
      clearTimeout(t);
    },
  };
}

function readLine(stream, re, timeout, what) {
  return new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeout);
    const onData = (d) => {
      buf += d;
      const m = buf.match(re);
      if (m) {
        clearTimeout(timer);
        stream.off("data", onData);
        resolve(m);
      }
    };
    stream.on("data", onData);
  });
}

function writeBareBusConfig(root) {
  const file = join(root, "bare-bus.conf");
  writeFileSync(
    file,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=${root}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
  );
  return file;
}

/**
 * Starts the display and session. Options: `screen` ("1920x1080x24"), `keyring` (true: unlocked
 * gnome-keyring; "locked": a keyring that stays locked; false: no Secret Service at all),
 * `notifications` (true).
 * Returns { env, display, dirs, stop() }; pass `env` to every program of the test.
 */
export async function startDisplaySession({ screen = "1920x1080x24", keyring = true, notifications = true } = {}) {
  const root = mkdtempSync(join(tmpdir(), "hinto-test-"));
  const dirs = {
    root,
    home: join(root, "home"),
    runtime: join(root, "run"),
    config: join(root, "home/.config"),
    data: join(root, "home/.local/share"),
    cache: join(root, "home/.cache"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const procs = [];
  const stop = async () => {
    for (const p of procs.reverse()) await p.stop();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    // -displayfd picks a free display number itself: no races between parallel tests.
    const xvfb = startProcess("Xvfb", ["-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"], {
      env: process.env,
    });
    procs.push(xvfb);
    const [, num] = await readLine(xvfb.child.stdout, /(\d+)\n/, 20000, "Xvfb");
    const display = `:${num}`;
    const env = {
      PATH: process.env.PATH,
      LANG: process.env.LANG ?? "C.UTF-8",
      DISPLAY: display,
      HOME: dirs.home,
      XDG_RUNTIME_DIR: dirs.runtime,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
    };
    // keyring: false gives a bus that activates nothing, so the Secret Service is missing.
    const busArgs = keyring === false ? [`--config-file=${writeBareBusConfig(root)}`] : ["--session"];
    const bus = startProcess("dbus-daemon", [...busArgs, "--nofork", "--nopidfile", "--print-address=1"], { env });
    procs.push(bus);
    const [, address] = await readLine(bus.child.stdout, /^(\S+)\n/m, 20000, "dbus-daemon");
    env.DBUS_SESSION_BUS_ADDRESS = address;
    if (keyring) {
      const kr = startProcess("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
        env,
        stdio: ["pipe", "pipe", "pipe"],
      });
      procs.push(kr);
      kr.child.stdin.end("hinto-test\n"); // creates the login keyring, unlocked
      await waitFor(() => existsSync(join(dirs.runtime, "keyring/control")), { timeout: 20000, what: "gnome-keyring" });
      if (keyring === "locked") {
        // Locked again: storing now needs an unlock prompt that nobody answers.
        await waitFor(
          async () => {
            const { stdout } = await run("dbus-send", ["--session", "--dest=org.freedesktop.secrets", "--type=method_call",
              "--print-reply", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
              "array:objpath:/org/freedesktop/secrets/collection/login"], { env, timeout: 10000 });
            return stdout.includes("collection/login");
          },
          { timeout: 20000, what: "locking the keyring" },
        );
      }
    }
    if (notifications && existsSync(NOTIFICATION_DAEMON)) procs.push(startProcess(NOTIFICATION_DAEMON, [], { env }));
    return { env, display, dirs, stop, procs };
  } catch (e) {
    await stop();
    throw e;
  }
}
