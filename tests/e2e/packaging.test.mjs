// scripts/package on the current build: the .deb files install with dpkg into a clean root, the
// desktop file validates, and the signed per-user archive and its latest.json check out with
// minisign itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, readdirSync, lstatSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const BUILD = process.env.HINTO_BUILD_DIR ?? join(ROOT, "build");
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], ...opts });

test("the packages install, validate and carry a signed update", async (t) => {
  const tmp = mkdtempSync(join(tmpdir(), "hinto-package-"));
  t.after(() => rmSync(tmp, { recursive: true, force: true }));
  const out = join(tmp, "dist");
  run("minisign", ["-G", "-W", "-f", "-p", join(tmp, "k.pub"), "-s", join(tmp, "k.key")]);
  run(join(ROOT, "scripts/package"), [
    "--from-build", BUILD, "--out", out, "--key", join(tmp, "k.key"),
    "--base-url", "https://downloads.example.com/hinto/", "--notes", "Faster answers.",
  ]);
  const files = readdirSync(out).sort();
  const deb = files.find((f) => /^hinto_.*\.deb$/.test(f));
  const svc = files.find((f) => /^hinto-service_.*\.deb$/.test(f));
  const tarball = files.find((f) => f.endsWith("-linux-x86_64.tar.gz"));
  assert.ok(deb && svc && tarball, files.join(" "));

  // Control data: dependencies found by dpkg-shlibdeps (the web engine among them).
  const control = run("dpkg-deb", ["--field", join(out, deb)]);
  assert.match(control, /^Package: hinto$/m);
  assert.match(control, /^Depends: .*libwebkit2gtk-4\.1-0/m);
  // What the program opens at run time, beyond what dpkg-shlibdeps sees.
  const recommends = run("dpkg-deb", ["--field", join(out, deb), "Recommends"]);
  for (const want of [/\blibsdl2-2\.0-0\b/, /\bgnome-keyring\b/, /\bnotification-daemon\b/]) assert.match(recommends, want);
  const svcDepends = run("dpkg-deb", ["--field", join(out, svc), "Depends"]);
  assert.match(svcDepends, /libsqlite3-0/);
  for (const lang of ["eng", "deu", "fra", "spa", "ita", "tur"]) assert.match(svcDepends, new RegExp(`tesseract-ocr-${lang}\\b`));
  // Every engine's data, loaded at run time: the recogniser's model and the voices.
  for (const data of ["pocketsphinx-en-us", "espeak-ng-data"]) assert.match(svcDepends, new RegExp(`${data}\\b`));

  // Both install into an empty root with dpkg itself (their dependencies are not in that root).
  const root = join(tmp, "root");
  mkdirSync(join(root, "var/lib/dpkg/updates"), { recursive: true });
  mkdirSync(join(root, "var/lib/dpkg/info"), { recursive: true });
  writeFileSync(join(root, "var/lib/dpkg/status"), "");
  run("dpkg", ["--root", root, "--force-depends", "--force-not-root", "--log=/dev/null", "-i", join(out, deb), join(out, svc)]);
  const status = run("dpkg-query", ["--admindir", join(root, "var/lib/dpkg"), "-W", "-f", "${Package} ${Status}\n"]);
  assert.match(status, /^hinto install ok installed$/m);
  assert.match(status, /^hinto-service install ok installed$/m);
  assert.ok(lstatSync(join(root, "usr/bin/hinto")).isFile());
  const sections = run("readelf", ["-S", "-n", join(root, "usr/bin/hinto")]);
  assert.match(sections, /Build ID: [0-9a-f]+/);
  assert.doesNotMatch(sections, /\.debug_info|\.symtab/, "stripped");
  assert.equal(readlinkSync(join(root, "usr/bin/hinto-service")), "../lib/hinto-service/hinto-service");
  assert.ok(existsSync(join(root, "usr/lib/hinto-service/hinto-service-data/games.json")));
  assert.ok(existsSync(join(root, "usr/lib/hinto-service/hinto-service-data/videos.json")));
  for (const size of [16, 32, 48, 128, 256])
    assert.ok(existsSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/app.hinto.Hinto.png`)), `${size}px icon`);
  const desktop = join(root, "usr/share/applications/app.hinto.Hinto.desktop");
  run("desktop-file-validate", [desktop]); // throws with its complaints when invalid
  assert.match(readFileSync(desktop, "utf8"), /^Exec=\/usr\/bin\/hinto$/m);
  // The mark by which the program knows that the package manager updates it.
  assert.equal(readFileSync(join(root, "usr/lib/hinto/system-package"), "utf8").trim(), "dpkg");

  // The archive holds the program and its VERSION; latest.json points at it and its signature
  // verifies with minisign against the key that made it.
  const listing = run("tar", ["-tzf", join(out, tarball)]).split("\n");
  assert.ok(["./hinto", "./VERSION", "./install"].every((f) => listing.includes(f)), listing.join(" "));
  const manifest = JSON.parse(readFileSync(join(out, "latest.json"), "utf8"));
  const v = run("tar", ["-xzOf", join(out, tarball), "./VERSION"]).trim();
  assert.equal(manifest.version, v);
  assert.match(manifest.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(manifest.notes, "Faster answers.");
  const entry = manifest.platforms["linux-x86_64-tar"];
  assert.equal(entry.url, `https://downloads.example.com/hinto/${tarball}`);
  writeFileSync(join(tmp, "sig"), entry.signature);
  const verified = run("minisign", ["-V", "-p", join(tmp, "k.pub"), "-m", join(out, tarball), "-x", join(tmp, "sig")]);
  assert.match(verified, new RegExp(`Trusted comment: hinto ${v} linux-x86_64`));

  // The archive's own installer, for a player whose home path holds a % and a space: the version
  // folder, `current`, and a menu entry that starts current/hinto and that desktop-file-validate
  // accepts.
  const home = join(tmp, "50% off home");
  const unpacked = join(tmp, "unpacked");
  mkdirSync(unpacked);
  run("tar", ["-xzf", join(out, tarball), "-C", unpacked]);
  run(join(unpacked, "install"), [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: "" } });
  const installRoot = join(home, ".local/share/app.hinto.Hinto");
  assert.equal(readlinkSync(join(installRoot, "current")), `versions/${v}`);
  assert.ok(lstatSync(join(installRoot, `versions/${v}/hinto`)).isFile());
  const menuEntry = join(home, ".local/share/applications/app.hinto.Hinto.desktop");
  run("desktop-file-validate", [menuEntry]);
  const exec = readFileSync(menuEntry, "utf8").match(/^Exec=(.*)$/m)[1];
  assert.equal(exec, `env "${join(installRoot, "current/hinto").replaceAll("%", "%%")}"`);
  assert.ok(existsSync(join(home, ".local/share/icons/hicolor/256x256/apps/app.hinto.Hinto.png")));
});
