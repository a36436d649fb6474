#!/usr/bin/env node
// "Install" -> the new version's first paint: from the press of "Update now" (download, verify and
// install of a signed archive from the local service, then the restart) to the first painted pixels
// of the new version's window, taken with ImageMagick's import on the test display.
// Usage: node bench/update/install.mjs [runs]
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD_DIR, HOST_BINARY, startDisplaySession, startHost, startService, waitFor } from "../../tests/harness/index.mjs";

const runs = Number(process.argv[2] ?? 3);
const tmp = mkdtempSync(join(tmpdir(), "hinto-install-bench-"));
const display = await startDisplaySession({ keyring: false, notifications: false });
const service = await startService({ env: display.env });
const files = createServer((req, res) => res.writeHead(200).end(readFileSync(join(tmp, "hinto.tar.gz"))));
await new Promise((r) => files.listen(0, "127.0.0.1", r));
const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: "utf8", env: { ...process.env, ...display.env }, ...opts });
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const version = `9.9.${i}`;
    const src = mkdtempSync(join(tmp, "src-"));
    copyFileSync(HOST_BINARY, join(src, "hinto"));
    writeFileSync(join(src, "VERSION"), version);
    sh("tar", ["-czf", join(tmp, "hinto.tar.gz"), "-C", src, "."]);
    sh("minisign", ["-S", "-s", join(BUILD_DIR, "update-dev-key/minisign.key"), "-m", join(tmp, "hinto.tar.gz"), "-x", join(tmp, "sig")]);
    mkdirSync(join(service.dataDir, "updates"), { recursive: true });
    writeFileSync(
      join(service.dataDir, "updates/latest.json"),
      JSON.stringify({
        version,
        platforms: { "linux-x86_64-tar": { url: `http://127.0.0.1:${files.address().port}/a`, signature: readFileSync(join(tmp, "sig"), "utf8") } },
      }),
    );
    const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    await host.invoke("updater.check");
    const program = join(display.env.XDG_DATA_HOME, "app.hinto.Hinto/versions", version, "hinto");
    const t0 = Date.now();
    await host.invoke("updater.download_and_install");
    const installed = Date.now() - t0;
    await host.call("process.restart").catch(() => undefined);
    const pid = await waitFor(
      () => readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((p) => {
        try {
          return readlinkSync(`/proc/${p}/exe`) === program;
        } catch {
          return false;
        }
      }),
      { timeout: 60000, interval: 10, what: "the new version" },
    );
    // First paint: the window holds a pixel that is not black (the bare X server shows black).
    await waitFor(
      () => {
        try {
          const id = sh("xdotool", ["search", "--onlyvisible", "--pid", pid]).trim().split("\n")[0];
          if (!id) return false;
          const max = sh("sh", ["-c", `import -silent -window ${id} png:- | convert png:- -format '%[fx:maxima]' info:`]);
          return Number(max) > 0.05;
        } catch {
          return false;
        }
      },
      { timeout: 60000, interval: 20, what: "the new version's first paint" },
    );
    const painted = Date.now() - t0;
    results.push({ installed, painted });
    process.kill(Number(pid), "SIGTERM");
    await waitFor(() => {
      try {
        process.kill(Number(pid), 0);
        return false;
      } catch {
        return true;
      }
    }, { what: "the new version to end" });
    // Only now: the web driver's session ends its whole process group, the new version included.
    await host.stop().catch(() => undefined);
  }
  const med = (k) => [...results].map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
  console.log(`install (download + verify + unpack + switch), ms: ${results.map((r) => r.installed).join(" ")}; median ${med("installed")}`);
  console.log(`"install" -> new version's first paint, ms: ${results.map((r) => r.painted).join(" ")}; median ${med("painted")}`);
} finally {
  files.close();
  await service.stop();
  await display.stop();
  rmSync(tmp, { recursive: true, force: true });
}
