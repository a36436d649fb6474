// scan_steam_library in the real program over the bridge, against Steam folders the test builds
// under the session's own HOME: the root order, several libraries, odd formatting and the failures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync, chmodSync, symlinkSync, truncateSync } from "node:fs";
import { join } from "node:path";
import { startDisplaySession, startHost } from "../harness/index.mjs";

let display;
let host;
let home;

before(async () => {
  display = await startDisplaySession({ keyring: false, notifications: false });
  home = display.dirs.home;
  host = await startHost({ display });
});

after(async () => {
  await host?.stop();
  await display?.stop();
});

const FIRST = ".steam/steam";
const SECOND = ".local/share/Steam";
const FLATPAK = ".var/app/com.valvesoftware.Steam/.local/share/Steam";

function writeLibrary(root, bytes) {
  const dir = join(home, root, "steamapps");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "libraryfolders.vdf"), bytes);
}

// Three library folders, the same id in two of them, CRLF endings, tabs and spaces, a one-line
// "apps" block, a key with a letter, sizes that look like ids.
const LIBRARY = [
  '"libraryfolders"',
  "{",
  '\t"0"',
  "\t{",
  '\t\t"path"\t\t"/home/p/.local/share/Steam"',
  '\t\t"label"\t\t""',
  '\t\t"apps"',
  "\t\t{",
  '\t\t\t"70"\t\t"1024"',
  '\t\t\t"440"\t\t"2048"',
  "\t\t}",
  "\t}",
  '   "1"   ',
  "{",
  '    "path"    "/mnt/Games Drive"',
  '    "apps"   ',
  "    {",
  '      "10"  "55555"',
  '      "44x0"  "1"',
  '      "440" "2048"',
  "    }",
  "}",
  '"2"',
  "{",
  '"apps" { "999" "1" }',
  "}",
  "}",
].join("\r\n");

test("the first existing Steam root is read and every library's ids come back once, in text order", async () => {
  writeLibrary(SECOND, LIBRARY);
  writeLibrary(FLATPAK, '"apps"\n{\n"12345" "1"\n}\n');
  assert.deepEqual(await host.invoke("scan_steam_library"), ["10", "440", "70"]);

  // Once ~/.steam/steam exists it wins, even over a fuller library further down the list.
  writeLibrary(FIRST, '"apps"\n{\n"620"\t"1"\n}\n');
  assert.deepEqual(await host.invoke("scan_steam_library"), ["620"]);
  rmSync(join(home, ".steam"), { recursive: true });
});

test("failures answer the host's error texts", async () => {
  rmSync(join(home, SECOND), { recursive: true, force: true });
  rmSync(join(home, ".var"), { recursive: true, force: true });
  assert.deepEqual(await host.call("scan_steam_library"), { ok: false, error: "Steam not found" });

  mkdirSync(join(home, SECOND), { recursive: true });
  assert.deepEqual(await host.call("scan_steam_library"), {
    ok: false,
    error: "read libraryfolders.vdf: No such file or directory",
  });

  writeLibrary(SECOND, Buffer.concat([Buffer.from('"apps"\n{\n"1" "'), Buffer.from([0xc3, 0x28]), Buffer.from('"\n}\n')]));
  const bad = await host.call("scan_steam_library");
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^read libraryfolders\.vdf: stream did not contain valid UTF-8/);

  if (process.getuid?.() !== 0) {
    writeLibrary(SECOND, '"apps"\n{\n"1" "1"\n}\n');
    chmodSync(join(home, SECOND, "steamapps/libraryfolders.vdf"), 0);
    assert.deepEqual(await host.call("scan_steam_library"), { ok: false, error: "read libraryfolders.vdf: Permission denied" });
  }

  writeLibrary(SECOND, "");
  assert.deepEqual(await host.invoke("scan_steam_library"), []);
});

// What sits at the list's path is not trusted. Each of these once hung the scan for good (a pipe
// with no writer, and every later scan queued behind it), grew memory until the host failed (a
// link to /dev/zero), or read 2 GB (a sparse file). Each now answers at once, and the next scan
// of a good list works.
test("a pipe, a link to an endless device and a huge sparse file are refused without being read", async () => {
  rmSync(join(home, ".steam"), { recursive: true, force: true });
  const list = join(home, SECOND, "steamapps/libraryfolders.vdf");
  const cases = [
    ["a pipe with no writer", () => execFileSync("mkfifo", [list]), "read libraryfolders.vdf: not a regular file"],
    ["a link to /dev/zero", () => symlinkSync("/dev/zero", list), "read libraryfolders.vdf: not a regular file"],
    ["a 2 GB sparse file", () => {
      writeFileSync(list, '"apps"\n{\n"1" "1"\n}\n');
      truncateSync(list, 2 ** 31);
    }, /^read libraryfolders\.vdf: larger than \d+ bytes$/],
  ];
  for (const [what, make, error] of cases) {
    mkdirSync(join(home, SECOND, "steamapps"), { recursive: true });
    rmSync(list, { force: true });
    make();
    const r = await host.call("scan_steam_library");
    assert.equal(r.ok, false, what);
    if (typeof error === "string") assert.equal(r.error, error, what);
    else assert.match(r.error, error, what);
    rmSync(list, { force: true });
    writeLibrary(SECOND, '"apps"\n{\n"620" "1"\n}\n');
    assert.deepEqual(await host.invoke("scan_steam_library"), ["620"], `${what}: the next scan`);
  }
});
