// The updater of the real program against the real service serving latest.json (the fallback
// endpoint) and a first endpoint the test controls, with archives signed here by the minisign
// program: good, tampered, another key, bad Base64, lower version, unreadable date, endpoint down.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplaySession, startHost, startService, waitFor } from "../harness/index.mjs";
import { BUILD_DIR, HOST_BINARY } from "../harness/paths.mjs";

const DEV_KEY = join(BUILD_DIR, "update-dev-key/minisign.key");
const APP_ID = "app.hinto.Hinto";
let display, service, host, first, tmp, installRoot;

// The first endpoint: "down" hangs up, "204" says no update; /files/ serves the test's archives.
function startFirstEndpoint() {
  const state = { mode: "down", asked: 0 };
  const server = createServer((req, res) => {
    if (req.url === "/updates/latest.json") {
      state.asked++;
      if (state.mode === "204") return void res.writeHead(204).end();
      return void req.socket.destroy();
    }
    const file = join(tmp, "files", decodeURIComponent(req.url.replace(/^\/files\//, "")));
    if (!req.url.startsWith("/files/") || !existsSync(file)) return void res.writeHead(404).end();
    const body = readFileSync(file);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length }).end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ state, url: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

function archive(name, version, { program = true } = {}) {
  const src = mkdtempSync(join(tmp, "src-"));
  writeFileSync(join(src, "VERSION"), `${version}\n`);
  if (program) copyFileSync(HOST_BINARY, join(src, "hinto"));
  mkdirSync(join(tmp, "files"), { recursive: true });
  execFileSync("tar", ["-czf", join(tmp, "files", name), "-C", src, "."]);
  return join(tmp, "files", name);
}
function sign(file, key = DEV_KEY, legacy = false) {
  execFileSync("minisign", ["-S", ...(legacy ? ["-l"] : []), "-s", key, "-m", file, "-x", `${file}.minisig`, "-t", "hinto test"], {
    stdio: "ignore",
  });
  return readFileSync(`${file}.minisig`, "utf8");
}
function offer(manifest) {
  mkdirSync(join(service.dataDir, "updates"), { recursive: true });
  writeFileSync(join(service.dataDir, "updates/latest.json"), typeof manifest === "string" ? manifest : JSON.stringify(manifest));
}
const entry = (name, signature) => ({ "linux-x86_64-tar": { url: `${first.url}/files/${name}`, signature } });
// The install root is also the program's data folder (the web view keeps its data there).
const leftovers = () => (existsSync(installRoot) ? readdirSync(installRoot).filter((n) => n.startsWith(".staging")) : []);
const versions = () => (existsSync(join(installRoot, "versions")) ? readdirSync(join(installRoot, "versions")) : []);

before(async () => {
  assert.ok(existsSync(DEV_KEY), "the build made its development update key (minisign installed)");
  tmp = mkdtempSync(join(tmpdir(), "hinto-updater-"));
  display = await startDisplaySession({ keyring: false, notifications: false });
  installRoot = join(display.env.XDG_DATA_HOME, APP_ID);
  service = await startService({ env: display.env });
  first = await startFirstEndpoint();
  host = await startHost({ display, env: { HINTO_SERVICE_URL: first.url, HINTO_UPDATE_FALLBACK_URL: service.url } });
  await host.recordEvents();
});

after(async () => {
  await host?.stop().catch(() => undefined);
  await first?.stop();
  await service?.stop();
  await display?.stop();
  rmSync(tmp, { recursive: true, force: true });
});

test("check: the fallback answers when the first endpoint is down; 204 stops at once; no downgrade", async () => {
  const good = archive("hinto-1.2.0.tar.gz", "1.2.0");
  offer({ version: "1.2.0", notes: "Faster.", pub_date: "2026-12-01T09:30:00Z", platforms: entry("hinto-1.2.0.tar.gz", sign(good)) });
  const found = await host.invoke("updater.check");
  assert.equal(first.state.asked, 1, "the first endpoint was asked first");
  assert.deepEqual(
    { current: found.currentVersion, version: found.version, notes: found.notes, date: found.pubDate },
    { current: "1.1.2", version: "1.2.0", notes: "Faster.", date: "2026-12-01T09:30:00Z" },
  );

  first.state.mode = "204";
  assert.equal(await host.invoke("updater.check"), null, "204 means no update, the service's newer offer unasked");
  first.state.mode = "down";

  for (const version of ["1.1.2", "1.0.9", "1.1.2-rc.1"]) {
    offer({ version, platforms: entry("hinto-1.2.0.tar.gz", sign(good)) });
    assert.equal(await host.invoke("updater.check"), null, version);
  }
  offer({ version: "1.2.0", pub_date: "the first of December", platforms: entry("hinto-1.2.0.tar.gz", sign(good)) });
  const bad = await host.call("updater.check");
  assert.equal(bad.ok, false);
  assert.match(bad.error, /pub_date/);
});

test("install refuses a tampered archive, another key, bad Base64 and a failed download, leaving nothing", async () => {
  const good = archive("hinto-1.2.0.tar.gz", "1.2.0");
  const goodSig = sign(good);
  const other = join(tmp, "other");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", `${other}.pub`, "-s", `${other}.key`], { stdio: "ignore" });
  const tampered = archive("tampered.tar.gz", "1.2.0");
  const tamperedSig = sign(tampered);
  const bytes = readFileSync(tampered);
  bytes[bytes.length - 20] ^= 0xff;
  writeFileSync(tampered, bytes);
  const cases = [
    ["tampered", entry("tampered.tar.gz", tamperedSig), /signature does not match/],
    ["another key", entry("hinto-1.2.0.tar.gz", sign(good, `${other}.key`)), /signed with another key/],
    ["bad Base64", entry("hinto-1.2.0.tar.gz", "@@@ not base64 @@@"), /not valid Base64/],
    ["missing file", entry("gone.tar.gz", goodSig), /^Download request failed with status: 404$/],
    ["no program inside", entry("empty.tar.gz", sign(archive("empty.tar.gz", "1.2.0", { program: false }))), /does not contain the program/],
  ];
  for (const [what, platforms, error] of cases) {
    offer({ version: "1.2.0", platforms });
    assert.ok(await host.invoke("updater.check"), what);
    const r = await host.call("updater.download_and_install");
    assert.equal(r.ok, false, what);
    assert.match(r.error, error, what);
    assert.deepEqual(versions(), [], `${what}: nothing installed`);
    assert.deepEqual(leftovers(), [], `${what}: no temporary files`);
  }
});

test("a good update installs into a version folder, switches current and restarts as the new version", async () => {
  const good = archive("hinto-1.2.0.tar.gz", "1.2.0");
  offer({ version: "1.2.0", platforms: entry("hinto-1.2.0.tar.gz", sign(good, DEV_KEY, true)) });
  assert.ok(await host.invoke("updater.check"));
  const earlier = (await host.events("updater://progress")).length;
  assert.equal(await host.invoke("updater.download_and_install"), null);
  assert.deepEqual(versions(), ["1.2.0"]);
  assert.equal(readlinkSync(join(installRoot, "current")), "versions/1.2.0");
  assert.deepEqual(leftovers(), []);
  const size = readFileSync(good).length;
  const progress = await waitFor(
    async () => {
      const list = (await host.events("updater://progress")).slice(earlier);
      return list.at(-1)?.payload.received === size ? list : null;
    },
    { what: "the last progress event" },
  );
  assert.ok(progress.every((e) => e.payload.total === size && e.payload.received <= size));

  const program = join(installRoot, "versions/1.2.0/hinto");
  await host.call("process.restart").catch(() => undefined);
  const pid = await waitFor(
    () => {
      for (const p of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
        try {
          if (readlinkSync(`/proc/${p}/exe`) === program) return Number(p);
        } catch {
          // gone or not ours
        }
      }
      return null;
    },
    { timeout: 60000, what: "the new version's process" },
  );
  process.kill(pid, "SIGTERM");
});
