// Game detection and the Discord link in the real program: a process started by a stand-in Wine
// loader under a Windows-style argv[0] (as Wine/Proton games look) and a fake Discord desktop
// client on the discord-ipc-0 Unix socket of the program's XDG_RUNTIME_DIR.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplaySession, startHost, waitFor } from "../harness/index.mjs";
import { startFakeDiscord } from "../harness/fake-discord.mjs";

let display;
let host;

before(async () => {
  display = await startDisplaySession({ keyring: false, notifications: false });
  host = await startHost({ display });
});

after(async () => {
  await host?.stop();
  await display?.stop();
});

// A copy of sleep named like Wine's loader: Wine/Proton games run as that loader with the
// Windows program in argv[0].
const wineDir = mkdtempSync(join(tmpdir(), "hinto-wine-"));
const wineLoader = join(wineDir, "wine64-preloader");
copyFileSync("/bin/sleep", wineLoader);
after(() => rmSync(wineDir, { recursive: true, force: true }));

/** A process running `program 120` under argv[0]; `started()` once it runs under that name. */
function startWindowsStyleProcess(argv0, program = wineLoader) {
  const child = spawn(program, ["120"], { argv0, stdio: "ignore" });
  return {
    started: () => {
      try {
        return readFileSync(`/proc/${child.pid}/cmdline`, "latin1").startsWith(argv0 + "\0");
      } catch {
        return false;
      }
    },
    child,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGKILL");
      }),
  };
}

test("detect_game names a game running under Wine-style argv[0] and forgets it when it quits", async () => {
  const id = `${process.pid}${Date.now() % 100000}`; // no other process on the machine can match
  const games = [
    { exe: `Bar${id}.exe`, name: "Bar", slug: "bar" },
    { exe: `foo${id}.EXE`, name: "Foo Quest", slug: "foo-quest", steamAppId: "42", profileSchema: { x: 1 } },
  ];
  assert.equal(await host.invoke("detect_game", { games }), null);

  // Any program may claim a Windows path: without a Wine loader behind it, it is no game.
  const impostor = startWindowsStyleProcess(`C:\\fake\\Bar${id}.exe`, "/bin/sleep");
  try {
    await waitFor(() => impostor.started(), { what: "the impostor to run" });
    assert.equal(await host.invoke("detect_game", { games }), null);
  } finally {
    await impostor.stop();
  }

  const game = startWindowsStyleProcess(`C:\\Games\\Foo\\Foo${id}.exe`);
  try {
    const found = await waitFor(() => host.invoke("detect_game", { games }), { what: "the game to be detected" });
    assert.deepEqual(found, { exe: `foo${id}.EXE`, name: "Foo Quest", slug: "foo-quest" });
  } finally {
    await game.stop();
  }
  await waitFor(async () => (await host.invoke("detect_game", { games })) === null, { what: "the game to be gone" });

  assert.equal(await host.invoke("detect_game", { games: [] }), null);
  const bad = await host.call("detect_game", { games: [games[0], { exe: "a.exe", name: "A" }] });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /`games`/);
});

test("a Discord that never answers holds rpc_init to its deadline while other calls answer", async () => {
  const socketPath = join(display.dirs.runtime, "discord-ipc-0");
  rmSync(socketPath, { force: true });
  const silent = createServer((socket) => socket.on("data", () => {}));
  await new Promise((resolve) => silent.listen(socketPath, resolve));
  try {
    const order = await host.session.executeAsync(`const done = arguments[0];
      const key = window.__HINTO_CONFIG__.bridgeKey;
      const call = (cmd, args) => window.webkit.messageHandlers.hinto.postMessage({ cmd, args, key });
      const order = [];
      const slow = call("rpc_init", { clientId: "1234567890123456789" })
        .then(() => order.push("rpc_init answered"), (e) => order.push("rpc_init failed: " + e.message));
      const quick = Promise.all([call("app.version", {}), call("window.is_visible", {})])
        .then((v) => order.push("quick answered " + JSON.stringify(v)));
      Promise.all([slow, quick]).then(() => done(order));`);
    assert.equal(order[0], 'quick answered ["1.1.2",true]');
    assert.match(order[1], /^rpc_init failed: .*no answer in time/);
  } finally {
    await new Promise((resolve) => silent.close(resolve));
    rmSync(socketPath, { force: true });
  }
});

test("the Discord link: retry after Discord starts, handshake, status frames, then Discord quits", async () => {
  const socketPath = join(display.dirs.runtime, "discord-ipc-0");
  const clientId = "1234567890123456789";
  assert.deepEqual(await host.call("rpc_set", { details: "x", stateText: null }), { ok: false, error: "rpc not initialized" });
  assert.deepEqual(await host.call("rpc_init", { clientId }), {
    ok: false,
    error: "Couldn't connect to the Discord IPC socket",
  });

  const discord = await startFakeDiscord(socketPath);
  try {
    assert.equal(await host.invoke("rpc_init", { clientId }), null);
    assert.equal(await host.invoke("rpc_set", { details: "Foo Quest", stateText: "Just started" }), null);
    assert.equal(await host.invoke("rpc_set", { details: "Browsing AI chat", stateText: null }), null);
    const frames = await waitFor(() => discord.frames.length >= 3 && discord.frames, { what: "three frames" });

    assert.equal(frames[0].op, 0);
    assert.equal(frames[0].raw.subarray(8).toString(), `{"v":1,"client_id":"${clientId}"}`);

    const [set, browse] = [frames[1].payload, frames[2].payload];
    assert.equal(frames[1].op, 1);
    assert.equal(set.cmd, "SET_ACTIVITY");
    assert.match(set.nonce, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(set.nonce, browse.nonce);
    // The pid is the program's own.
    assert.match(readlinkSync(`/proc/${set.args.pid}/exe`), /\/hinto$/);
    const assets = { large_image: "hinto_logo", large_text: "Hinto — AI gaming companion" };
    assert.deepEqual(set.args.activity, { state: "Just started", details: "Foo Quest", assets });
    assert.deepEqual(browse.args.activity, { details: "Browsing AI chat", assets });

    // Discord quits: every later status fails, and init does not reconnect.
    discord.dropClients();
    const failed = await waitFor(async () => {
      const r = await host.call("rpc_set", { details: "x" });
      return !r.ok && r;
    }, { what: "rpc_set to fail after Discord went away" });
    assert.match(failed.error, /Broken pipe|Connection reset/);
    assert.equal(await host.invoke("rpc_init", { clientId }), null);
    assert.equal((await host.call("rpc_set", { details: "x" })).ok, false);
    assert.equal(discord.frames.length, 3);
  } finally {
    await discord.stop();
    rmSync(socketPath, { force: true });
  }
});
