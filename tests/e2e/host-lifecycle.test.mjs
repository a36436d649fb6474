// Start-up failure, restart and exit of the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { HOST_BINARY, startDisplaySession, startFullStack, startHost, startProcess, startupTrace, waitFor, x11 } from "../harness/index.mjs";

test("a fatal start-up error ends the process with a non-zero code and one line on stderr", async () => {
  const dir = mkdtempSync(join(tmpdir(), "hinto-nodisplay-"));
  try {
    const env = { PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: dir, NO_AT_BRIDGE: "1" };
    const { code, err } = await new Promise((resolve) => {
      const p = spawn(HOST_BINARY, [], { env, stdio: ["ignore", "ignore", "pipe"] });
      let err = "";
      p.stderr.on("data", (d) => (err += d));
      p.on("exit", (code) => resolve({ code, err }));
    });
    assert.notEqual(code, 0);
    const lines = err.split("\n").filter((l) => l.startsWith("hinto:"));
    assert.deepEqual(lines, ["hinto: cannot open the X11 display"]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("with the start-up trace on, one line tells when the page first painted, measured from the launch", async () => {
  const display = await startDisplaySession({ keyring: false, notifications: false });
  const host = startProcess(HOST_BINARY, [], { env: { ...display.env, HINTO_TRACE_STARTUP: "1" } });
  try {
    const { paintMs, marks } = await waitFor(() => startupTrace(host.output), { timeout: 60000, what: "the trace line" });
    const names = marks.map(([n]) => n);
    for (const want of ["main", "window", "document start", "first paint"]) assert.ok(names.includes(want), `${want} in ${JSON.stringify(marks)}`);
    // In time order, counted from the process's creation; the paint is the one the line names.
    assert.deepEqual(marks.map(([, at]) => at), [...marks.map(([, at]) => at)].sort((a, b) => a - b));
    assert.ok(marks[0][1] >= 0);
    assert.equal(Object.fromEntries(marks)["first paint"], paintMs);
    assert.equal(host.output.match(/startup trace/g).length, 1);
  } finally {
    await host.stop();
    await display.stop();
  }
  // Off by default: no trace script, no line.
  const plain = await startFullStack({ displayOptions: { keyring: false, notifications: false } });
  try {
    assert.equal(await plain.host.session.execute("return typeof window.webkit.messageHandlers.hintoTrace"), "undefined");
  } finally {
    await plain.stop();
  }
});

const pidOf = async (env, id) => Number((await x11.prop(env, id, "_NET_WM_PID")).split("=")[1]);
const alive = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readStat(pid));
// A zombie waiting for the driver to reap it has ended too.
function readStat(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return ") Z ";
  }
}

async function mainWindow(env) {
  return waitFor(async () => {
    const ids = await x11.windows(env);
    return ids.length === 1 ? ids[0] : null;
  }, { timeout: 60000, what: "the main window" });
}

test("exit ends the program", async () => {
  const stack = await startFullStack();
  try {
    const pid = await pidOf(stack.display.env, await mainWindow(stack.display.env));
    await stack.host.call("process.exit", { code: 0 }).catch(() => {});
    await waitFor(() => !alive(pid), { what: "the program to end" });
  } finally {
    await stack.stop();
  }
});

test("restart starts a fresh instance and ends this one", async () => {
  const stack = await startFullStack();
  const env = stack.display.env;
  try {
    const firstPid = await pidOf(env, await mainWindow(env));
    // The answer may not make it back before the process ends.
    await stack.host.call("process.restart").catch(() => {});
    await waitFor(() => !alive(firstPid), { what: "the first instance to end" });
    const secondPid = await pidOf(env, await mainWindow(env));
    assert.notEqual(secondPid, firstPid);
    // The new instance holds the single-instance lock: a further launch hands over and ends.
    const code = await new Promise((resolve) => spawn(HOST_BINARY, [], { env, stdio: "ignore" }).on("exit", resolve));
    assert.equal(code, 0);
    assert.equal((await x11.windows(env)).length, 1);
    process.kill(secondPid, "SIGTERM");
    await waitFor(() => !alive(secondPid), { what: "the restarted instance to end" });
  } finally {
    await stack.stop();
  }
});

test("what the page stored just before the program ended is there at the next start", async () => {
  const display = await startDisplaySession();
  const stopByPid = (signalOrExit) => async (host) => {
    const pid = await pidOf(display.env, await mainWindow(display.env));
    if (signalOrExit === "exit") await host.call("process.exit", { code: 0 }).catch(() => {});
    else process.kill(pid, signalOrExit);
    await waitFor(() => !alive(pid), { what: "the program to end" });
    await host.stop().catch(() => {});
  };
  const ends = {
    "window closed": (host) => host.stop(),
    "terminated": stopByPid("SIGTERM"),
    "exit": stopByPid("exit"),
  };
  try {
    for (const [how, end] of Object.entries(ends)) {
      let host = await startHost({ display });
      await host.session.execute("localStorage.setItem('last-word', arguments[0]); return null;", [how]);
      await end(host);
      host = await startHost({ display });
      const kept = await host.session.execute("return localStorage.getItem('last-word');", []);
      await host.stop();
      assert.equal(kept, how, `stored value after "${how}"`);
    }
  } finally {
    await display.stop();
  }
});
