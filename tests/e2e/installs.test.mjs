// Installs that stay healthy, with the real program and an update host on loopback whose archives
// are signed with the build's development key: a per-user install across three launches and two
// updates, a system package whose updater only announces, downloads held to their size and to the
// free space, and Quit while the update host stalls. Every copy of this build reports the build's
// own version, so which version runs is read from the folder its process runs from.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { createServer } from "node:http";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startDisplaySession, startHost, startProcess, waitFor, x11 } from "../harness/index.mjs";
import { button, signedIn, ui } from "../harness/page.mjs";
import { BUILD_DIR, HOST_BINARY } from "../harness/paths.mjs";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const DEV_KEY = join(BUILD_DIR, "update-dev-key/minisign.key");
const APP_ID = "app.hinto.Hinto";
const NOWHERE = "http://127.0.0.1:9"; // the discard port: nothing listens
let tmp;

before(() => {
  assert.ok(existsSync(DEV_KEY), "the build made its development update key (minisign installed)");
  tmp = mkdtempSync(join(tmpdir(), "hinto-installs-"));
});
after(() => rmSync(tmp, { recursive: true, force: true }));

// A release as scripts/package lays out the per-user archive (program, VERSION, menu entry, the
// install script), unpacked, and its signed tarball.
function release(version) {
  const dir = join(tmp, `release-${version}`);
  mkdirSync(dir, { recursive: true });
  copyFileSync(HOST_BINARY, join(dir, "hinto"));
  chmodSync(join(dir, "hinto"), 0o755);
  writeFileSync(join(dir, "VERSION"), `${version}\n`);
  writeFileSync(join(dir, `${APP_ID}.desktop`), "[Desktop Entry]\nType=Application\nName=Hinto\nExec=hinto\nIcon=app.hinto.Hinto\nTerminal=false\n");
  copyFileSync(join(REPO, "scripts/archive-install"), join(dir, "install"));
  chmodSync(join(dir, "install"), 0o755);
  const file = join(tmp, `hinto-${version}.tar.gz`);
  execFileSync("tar", ["-czf", file, "-C", dir, "."]);
  execFileSync("minisign", ["-S", "-s", DEV_KEY, "-m", file, "-x", `${file}.minisig`, "-t", `hinto ${version}`], { stdio: "ignore" });
  return { dir, file, signature: readFileSync(`${file}.minisig`, "utf8") };
}

// The update host. /updates/latest.json answers `state.manifest` (204 without one) or, with
// `stall`, never answers; /files/NAME serves a file; /trickle sends one byte a second of a long
// answer; /flood streams zeros (1 GiB, with or without a length) and counts what it sent.
function startUpdateHost() {
  const state = { manifest: null, stall: false, asked: 0, files: new Map(), flooded: 0, sockets: new Set() };
  const server = createServer((req, res) => {
    if (req.url === "/updates/latest.json") {
      state.asked++;
      if (state.stall) return;
      if (!state.manifest) return void res.writeHead(204).end();
      return void res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(state.manifest));
    }
    if (req.url === "/trickle") {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": 1 << 20 });
      const timer = setInterval(() => res.write("x"), 1000);
      res.write("x");
      return void req.on("close", () => clearInterval(timer));
    }
    if (req.url.startsWith("/flood")) {
      const total = 2 ** 30;
      res.writeHead(200, { "Content-Type": "application/octet-stream", ...(req.url === "/flood-announced" ? { "Content-Length": total } : {}) });
      const chunk = Buffer.alloc(1 << 16);
      const pump = () => {
        while (state.flooded < total && !res.destroyed) {
          state.flooded += chunk.length;
          if (!res.write(chunk)) return void res.once("drain", pump);
        }
        res.end();
      };
      return pump();
    }
    const file = state.files.get(req.url);
    if (!file) return void res.writeHead(404).end();
    const body = readFileSync(file);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length }).end(body);
  });
  server.on("connection", (s) => {
    state.sockets.add(s);
    s.on("close", () => state.sockets.delete(s));
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      done({
        state,
        url,
        offer(version, entry) {
          state.manifest = { version, platforms: { "linux-x86_64-tar": entry } };
        },
        serve(r) {
          const path = `/files/${r.file.split("/").pop()}`;
          state.files.set(path, r.file);
          return { url: url + path, signature: r.signature };
        },
        stop() {
          for (const s of state.sockets) s.destroy();
          return new Promise((r) => server.close(r));
        },
      });
    }),
  );
}

function pidRunning(program) {
  for (const p of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      if (readlinkSync(`/proc/${p}/exe`) === program && !/\) Z /.test(stat)) return Number(p);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}
const alive = (pid) => {
  try {
    return !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};
async function endProcess(pid) {
  process.kill(pid, "SIGTERM");
  await waitFor(() => !alive(pid), { what: `process ${pid} to end` });
}
/** Ends (SIGKILL) every process whose program file lies under `dir`. */
function killRunningFrom(dir) {
  const under = realpathSync(dir) + "/";
  for (const p of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${p}/exe`).startsWith(under)) process.kill(Number(p), "SIGKILL");
    } catch {
      // gone, or not ours to read
    }
  }
}
const listing = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);

test("a per-user install: three launches and two updates, each launch starts `current`, two versions kept", async (t) => {
  // A data folder whose path holds a space and a %, as a player's may.
  const data = join(tmp, "data 50% off");
  mkdirSync(data);
  const root = join(data, APP_ID);
  // Restarts and the desktop's launcher start copies that no harness owns: whatever still runs
  // from the install goes with the test, passed or failed.
  t.after(() => killRunningFrom(root));
  const display = await startDisplaySession({ keyring: false, notifications: false });
  t.after(() => display.stop());
  const updates = await startUpdateHost();
  t.after(() => updates.stop());
  const env = { XDG_DATA_HOME: data, HINTO_SERVICE_URL: updates.url, HINTO_UPDATE_FALLBACK_URL: NOWHERE };
  const launcher = join(root, "current/hinto");
  const runs = (version) => join(root, "versions", version, "hinto");

  // The archive's own install script puts the first version in place.
  execFileSync(join(release("1.1.2").dir, "install"), [], { env: { ...process.env, ...display.env, ...env }, stdio: "ignore" });
  assert.equal(readlinkSync(join(root, "current")), "versions/1.1.2");

  const launch = async (version) => {
    const host = await startHost({ display, env, binary: launcher });
    await waitFor(() => pidRunning(runs(version)), { timeout: 60000, what: `launch of ${version} through current` });
    return host;
  };
  const updateAndRestart = async (host, version) => {
    updates.offer(version, updates.serve(release(version)));
    const found = await host.invoke("updater.check");
    assert.equal(found.version, version);
    assert.equal(found.systemPackage, false);
    assert.equal(await host.invoke("updater.download_and_install"), null);
    assert.equal(readlinkSync(join(root, "current")), `versions/${version}`);
    assert.deepEqual(listing(root).filter((n) => n.startsWith(".staging")), [], "no staging left");
    await host.call("process.restart").catch(() => undefined);
    const pid = await waitFor(() => pidRunning(runs(version)), { timeout: 60000, what: `the restart into ${version}` });
    await endProcess(pid);
    await host.stop().catch(() => undefined);
  };

  await updateAndRestart(await launch("1.1.2"), "1.2.0");
  assert.deepEqual(listing(join(root, "versions")), ["1.1.2", "1.2.0"]);

  // Launch 2 is the new version, not the first one again; its update removes the oldest.
  await updateAndRestart(await launch("1.2.0"), "1.3.0");
  assert.deepEqual(listing(join(root, "versions")), ["1.2.0", "1.3.0"], "the running version as the fallback, no older");

  // Launch 3, and the start-with-system entry it writes starts `current` too, through the
  // desktop's own launcher (GLib's), despite the % in the path.
  const host = await launch("1.3.0");
  await host.invoke("autostart.enable");
  await host.stop().catch(() => undefined);
  await waitFor(() => !pidRunning(runs("1.3.0")), { what: "launch 3 to end" });
  const entry = join(display.dirs.config, "autostart", `${APP_ID}.desktop`);
  assert.match(readFileSync(entry, "utf8"), /^Exec=env ".*50%% off\/app\.hinto\.Hinto\/current\/hinto"$/m);
  // Waited for by its exit alone: the program it starts keeps gio's output open as its own.
  const gio = spawn("gio", ["launch", entry], { env: { ...process.env, ...display.env, ...env }, stdio: "ignore" });
  assert.equal((await once(gio, "exit"))[0], 0, "gio launch");
  await endProcess(await waitFor(() => pidRunning(runs("1.3.0")), { timeout: 60000, what: "the autostart entry's launch" }));
});

test("a system package: the check announces the version, the screen says to use the package manager and lets the player go on", async (t) => {
  // The Debian package's layout: the program under <prefix>/bin and its mark under <prefix>/lib.
  const prefix = join(tmp, "system/usr");
  mkdirSync(join(prefix, "bin"), { recursive: true });
  mkdirSync(join(prefix, "lib/hinto"), { recursive: true });
  copyFileSync(HOST_BINARY, join(prefix, "bin/hinto"));
  chmodSync(join(prefix, "bin/hinto"), 0o755);
  writeFileSync(join(prefix, "lib/hinto/system-package"), "dpkg\n");
  const binary = join(prefix, "bin/hinto");
  const env = { HINTO_UPDATE_FALLBACK_URL: NOWHERE };
  const first = await signedIn(t, { notifications: false }, { binary, env });
  const { display, service } = first;
  const root = join(display.env.XDG_DATA_HOME, APP_ID);

  // The package's next version is out; the player starts the program again (still signed in).
  mkdirSync(join(service.dataDir, "updates"), { recursive: true });
  writeFileSync(
    join(service.dataDir, "updates/latest.json"),
    JSON.stringify({ version: "1.2.0", notes: "Faster answers.", platforms: { "linux-x86_64-tar": { url: `${NOWHERE}/a.tar.gz`, signature: "x" } } }),
  );
  await first.host.stop();
  for (let launch = 2; launch <= 3; launch++) {
    const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url, ...env }, binary });
    try {
      const u = ui(host.session);
      const notice = "//p[contains(normalize-space(), \"Your system's package manager installed this copy of Hinto\")]";
      await u.wait(notice, `launch ${launch}: the update screen's notice`);
      assert.ok(await u.exists("//*[normalize-space()='v1.2.0']"));
      assert.ok(!(await u.exists(button("Update now"))), "nothing to install from here");
      if (launch === 2) await shot(display, "update-system-package");
      const found = await host.invoke("updater.check");
      assert.equal(found.systemPackage, true);
      const install = await host.call("updater.download_and_install");
      assert.equal(install.ok, false);
      assert.match(install.error, /installed by the system's package manager/);
      assert.deepEqual(listing(join(root, "versions")), [], "nothing installed per user");
      await u.click(button("Continue"));
      await u.wait("//*[@data-view='chat']", `launch ${launch}: the chat view after Continue`);
    } finally {
      await host.stop().catch(() => undefined);
    }
  }
});

test("without the controller library the settings' controller row says so", async (t) => {
  const { u, display } = await signedIn(t, { keyring: true, notifications: false }, { env: { HINTO_SDL2_LIBRARY: "/nonexistent/libSDL2-2.0.so.0" } });
  await u.click("//header//button[@aria-label='Settings']");
  await u.click("//button[@role='tab'][normalize-space()='App']");
  await u.wait("//*[contains(normalize-space(), \"Controllers can't be used\")]", "the missing-library note in the controller row");
  await shot(display, "settings-gamepad-missing");
});

test("downloads are held to the manifest's size, a sane maximum and the free space, before they are written", async (t) => {
  const display = await startDisplaySession({ keyring: false, notifications: false });
  t.after(() => display.stop());
  const updates = await startUpdateHost();
  t.after(() => updates.stop());
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: updates.url, HINTO_UPDATE_FALLBACK_URL: NOWHERE } });
  t.after(() => host.stop().catch(() => undefined));
  const root = join(display.env.XDG_DATA_HOME, APP_ID);
  const signature = release("1.2.0").signature; // any well-formed signature: nothing gets that far
  const MiB = 1 << 20;
  const cases = [
    ["an announced 1 GiB over the manifest's 1 MiB", "/flood-announced", MiB, /^the update is 1073741824 bytes, more than the 1048576 expected$/],
    ["an endless stream over the manifest's 1 MiB", "/flood", MiB, /^the update is larger than the 1048576 bytes expected$/],
    ["an announced 1 GiB without a size in the manifest", "/flood-announced", undefined, /^the update is 1073741824 bytes, more than the \d+ expected$/],
    ["a manifest size no disk has room for", "/flood", 2 ** 50, /^not enough free space for the update: \d+ MB needed, \d+ MB free in /],
  ];
  for (const [what, path, size, error] of cases) {
    updates.state.flooded = 0;
    updates.offer("1.2.0", { url: updates.url + path, signature, ...(size === undefined ? {} : { size }) });
    assert.ok(await host.invoke("updater.check"), what);
    const r = await host.call("updater.download_and_install");
    assert.equal(r.ok, false, what);
    assert.match(r.error, error, what);
    assert.ok(updates.state.flooded < 256 * MiB, `${what}: the download stopped early (${updates.state.flooded} bytes sent)`);
    assert.deepEqual(listing(root).filter((n) => n.startsWith(".staging") || n === "versions"), [], `${what}: nothing kept`);
  }
});

// Quit from the tray while the update host stalls: the window goes at once, and the program ends
// with 0 soon after, its network work cancelled (no worker had to be abandoned).
test("Quit during a stalled update check or a trickling download: the window goes, the program exits 0", async (t) => {
  const display = await startDisplaySession({ keyring: false, notifications: false });
  t.after(() => display.stop());
  const updates = await startUpdateHost();
  t.after(() => updates.stop());
  const watcher = startProcess(join(BUILD_DIR, "tests/hinto-fake-sn-watcher"), [], { env: display.env });
  t.after(() => watcher.stop());
  await waitFor(() => watcher.output.includes("ready"), { what: "the fake StatusNotifierWatcher" });
  const gdbus = async (...args) =>
    (await promisify(execFile)("gdbus", ["call", "--session", ...args], { env: display.env, maxBuffer: 64 << 20 })).stdout;
  const signature = release("1.2.0").signature;

  const stalls = {
    "a check the update host never answers": async (host) => {
      updates.state.stall = true;
      const asked = updates.state.asked;
      host.call("updater.check").catch(() => undefined);
      await waitFor(() => updates.state.asked > asked, { what: "the check to reach the update host" });
    },
    "a download at one byte a second": async (host) => {
      updates.state.stall = false;
      updates.offer("1.2.0", { url: `${updates.url}/trickle`, signature });
      await host.invoke("updater.check");
      await host.recordEvents();
      host.call("updater.download_and_install").catch(() => undefined);
      await host.waitForEvents("updater://progress", 1);
    },
  };
  for (const [what, stall] of Object.entries(stalls)) {
    // A wrapper that keeps the program's exit code and its standard error.
    const code = join(tmp, `code-${Object.keys(stalls).indexOf(what)}`);
    const wrapper = `${code}.sh`;
    writeFileSync(wrapper, `#!/bin/sh\n"${HOST_BINARY}" "$@" 2>"${code}.err"\necho $? >"${code}"\n`);
    chmodSync(wrapper, 0o755);
    const registrations = () => [...watcher.output.matchAll(/^registered (\S+) (\S+)$/gm)].map((m) => m[2]);
    const earlier = registrations().length;
    const host = await startHost({ display, env: { HINTO_SERVICE_URL: updates.url, HINTO_UPDATE_FALLBACK_URL: NOWHERE }, binary: wrapper });
    try {
      const item = await waitFor(() => registrations()[earlier], { what: "this launch's tray" });
      await stall(host);
      assert.equal((await x11.windows(display.env)).length, 1, what);
      const layout = await gdbus("--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]");
      const quit = layout.match(/<\((\d+), \{[^}]*'label': <'Quit'>[^}]*\}/)[1];
      await gdbus("--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", quit, "clicked", "<int32 0>", "0");
      await waitFor(async () => (await x11.windows(display.env)).length === 0, { timeout: 10000, what: `${what}: the window to go` });
      // Well inside what the stalled request would hold (60 s of silence, 30 min of trickle).
      await waitFor(() => existsSync(code), { timeout: 20000, what: `${what}: the program to end` });
      assert.equal(readFileSync(code, "utf8").trim(), "0", what);
      assert.doesNotMatch(readFileSync(`${code}.err`, "utf8"), /abandoned/, `${what}: the network work was cancelled`);
    } finally {
      await host.stop().catch(() => undefined);
    }
  }
});

/** Saves what the window shows, as the X server draws it, for a look by eye. */
async function shot(display, name) {
  const dir = join(REPO, "build", "screenshots");
  mkdirSync(dir, { recursive: true });
  const [id] = await x11.windows(display.env);
  await x11.exec(display.env, "import", ["-window", id ? String(id) : "root", join(dir, `${name}.png`)]);
}
