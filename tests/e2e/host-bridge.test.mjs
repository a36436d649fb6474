// The command bridge end to end: errors with nothing run, embedded files, configuration, opener,
// notifications, ordered events from another thread, secrets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { startFullStack, BUILD_DIR, REPO } from "../harness/index.mjs";

let stack;
let host;
before(async () => {
  stack = await startFullStack({ env: { HINTO_SERVICE_URL: "http://127.0.0.1:9/custom", HINTO_MOCK_MEDIA: "1" } });
  host = stack.host;
});
after(async () => stack?.stop());

test("bridge errors name the problem and run nothing", async () => {
  const cases = [
    ["no_such_command", {}, /command `no_such_command` not found/],
    ["set_gamepad_enabled", {}, /argument `enabled` of command `set_gamepad_enabled` is missing/],
    ["set_gamepad_enabled", { enabled: "yes" }, /argument `enabled` of command `set_gamepad_enabled` must be a boolean/],
    ["window.set_size", { width: "wide", height: 10 }, /argument `width` of command `window.set_size`/],
    ["window.set_position", { x: 1 }, /argument `y` of command `window.set_position` is missing/],
    ["shortcut.register", { accelerators: "Ctrl+K" }, /`accelerators` of command `shortcut.register` must be an array/],
    ["window.close", {}, /operation `window.close` is not permitted/],
    ["window.set_always_on_top", { alwaysOnTop: false }, /not permitted/],
    ["window.set_decorations", { decorations: true }, /not permitted/],
  ];
  const sizeBefore = await host.invoke("window.outer_size");
  for (const [cmd, args, re] of cases) {
    const r = await host.call(cmd, args);
    assert.equal(r.ok, false, cmd);
    assert.match(r.error, re, cmd);
  }
  assert.deepEqual(await host.invoke("window.outer_size"), sizeBefore);
  assert.equal(await host.invoke("window.is_visible"), true, "window.close did not run");

  // A caller without our document's key (e.g. a frame from another origin) is refused.
  const anon = await host.session.executeAsync(`const done = arguments[0];
    window.webkit.messageHandlers.hinto.postMessage({ cmd: "app.version", args: {} })
      .then((v) => done("answered " + v), (e) => done(String(e.message)));`);
  assert.match(anon, /unknown sender/);
});

// What the build embedded, by URL path: the generator's compressed copies.
function embeddedCopies() {
  const dir = join(BUILD_DIR, "src/embedded/blobs");
  const out = new Map();
  for (const f of readdirSync(dir).filter((f) => f.endsWith(".src"))) {
    const url = readFileSync(join(dir, f), "utf8").split(" ")[1];
    out.set(url, brotliDecompressSync(readFileSync(join(dir, f.replace(/\.src$/, ".br")))));
  }
  return out;
}

test("embedded files answer their exact bytes and content type", async () => {
  const embedded = embeddedCopies();
  const js = [...embedded.keys()].find((p) => /^\/assets\/.*\.js$/.test(p));
  assert.ok(js, "the built client has a script");
  assert.ok(embedded.get("/icons/32x32.png").equals(readFileSync(join(REPO, "assets/icons/32x32.png"))));
  const files = [
    ["/index.html", /^text\/html/],
    [js, /^text\/javascript/],
    ["/icons/32x32.png", /^image\/png$/],
  ];
  for (const [path, type] of files) {
    const got = await host.session.executeAsync(
      `const [path, done] = arguments;
       fetch(path).then(async (r) => {
         const bytes = new Uint8Array(await r.arrayBuffer());
         let bin = ""; for (const b of bytes) bin += String.fromCharCode(b);
         done({ status: r.status, type: r.headers.get("content-type"), b64: btoa(bin) });
       }, (e) => done({ error: String(e) }));`,
      [path],
    );
    assert.equal(got.status, 200, path);
    assert.match(got.type, type, path);
    assert.ok(Buffer.from(got.b64, "base64").equals(embedded.get(path)), `${path} bytes`);
  }
  const missing = await host.session.executeAsync(
    `const done = arguments[0]; fetch("/no/such/file.js").then((r) => done(r.status), (e) => done(String(e)));`,
  );
  assert.equal(missing, 404);
});

test("configuration, identity and origin", async () => {
  const page = await host.session.execute(
    "return { cfg: window.__HINTO_CONFIG__, origin: location.origin, href: location.href, secure: isSecureContext }",
  );
  assert.equal(page.cfg.serviceUrl, "http://127.0.0.1:9/custom", "HINTO_SERVICE_URL overrides the build setting");
  assert.equal(page.cfg.version, "1.1.2");
  assert.match(page.href, /^hinto:\/\/app\//);
  assert.equal(page.secure, true);
  assert.equal(await host.invoke("app.version"), "1.1.2");
  assert.equal(await host.invoke("app.identifier"), page.cfg.identifier);
});

test("URL opener accepts only web, mail and phone links", async () => {
  for (const url of ["data:text/html,<b>hi</b>", "javascript:alert(1)", "file:///etc/passwd", "hinto://app/"]) {
    const r = await host.call("opener.open_url", { url });
    assert.equal(r.ok, false, url);
    assert.match(r.error, /not allowed|no valid scheme/, url);
  }
});

test("our own page is granted the microphone", async () => {
  const mic = await host.session.executeAsync(`const done = arguments[0];
    navigator.mediaDevices.getUserMedia({ audio: true })
      .then((s) => done(s.getAudioTracks().length), (e) => done(e.name + ": " + e.message));`);
  assert.equal(mic, 1);
});

test("notifications", async () => {
  assert.equal(await host.invoke("notification.is_permission_granted"), true);
  assert.equal(await host.invoke("notification.request_permission"), "granted");
  assert.equal(await host.invoke("notification.show", { title: "Hinto", body: "A friend is online" }), null);
});

test("events emitted from another thread arrive in order", async () => {
  await host.recordEvents();
  const n = 500;
  await host.invoke("automation_emit_burst", { event: "test://burst", count: n });
  const got = await host.waitForEvents("test://burst", n);
  assert.deepEqual(
    got.map((e) => e.payload.seq),
    Array.from({ length: n }, (_, i) => i),
  );
});

test("gamepad switches accept booleans", async () => {
  assert.equal(await host.invoke("set_gamepad_enabled", { enabled: true }), null);
  assert.equal(await host.invoke("set_gamepad_capture", { capture: false }), null);
});

test("secret store round trip", async () => {
  assert.equal(await host.invoke("secret.get", { name: "hinto_test_token" }), null);
  await host.invoke("secret.set", { name: "hinto_test_token", value: "tok-1 ✓" });
  assert.equal(await host.invoke("secret.get", { name: "hinto_test_token" }), "tok-1 ✓");
  await host.invoke("secret.set", { name: "hinto_test_token", value: "tok-2" });
  assert.equal(await host.invoke("secret.get", { name: "hinto_test_token" }), "tok-2");
  await host.invoke("secret.delete", { name: "hinto_test_token" });
  assert.equal(await host.invoke("secret.get", { name: "hinto_test_token" }), null);
  const bad = await host.call("secret.set", { name: "", value: "x" });
  assert.equal(bad.ok, false);
});
