// The host trusts only its own page: the main frame stays on our origin, no engine menu that
// navigates, no downloads, the microphone only, no script clipboard access, and calls with
// half an emoji still work.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startDisplaySession, startHost, waitFor, x11 } from "../harness/index.mjs";

let display;
let host;
before(async () => {
  display = await startDisplaySession({ keyring: false, notifications: false });
  host = await startHost({ display, env: { HINTO_MOCK_MEDIA: "1" } });
  await host.recordEvents();
});
after(async () => {
  await host?.stop();
  await display?.stop();
});

const notes = async (what) => (await host.events("automation://note")).map((e) => e.payload).filter((p) => p.what === what);

async function waitForNote(what, count) {
  return waitFor(async () => {
    const list = await notes(what);
    return list.length >= count ? list : null;
  }, { what: `${count} "${what}" note(s)` });
}

test("the main frame never leaves our origin and keeps its configuration", async () => {
  const before = (await notes("navigation refused")).length;
  for (const url of ["https://www.youtube-nocookie.com/embed/abc", "https://example.com/"]) {
    await host.session.execute("location.href = arguments[0];", [url]);
  }
  const refused = await waitForNote("navigation refused", before + 2);
  assert.deepEqual(refused.slice(before).map((n) => n.detail), [
    "https://www.youtube-nocookie.com/embed/abc",
    "https://example.com/",
  ]);
  const page = await host.session.execute("return { href: location.href, key: !!window.__HINTO_CONFIG__?.bridgeKey }");
  assert.match(page.href, /^hinto:\/\/app\//);
  assert.equal(page.key, true);
  assert.equal(await host.invoke("app.version"), "1.1.2");
});

test("the engine's context menu offers nothing that opens or saves; text fields keep editing", async () => {
  await host.session.execute(`
    const a = document.createElement("a");
    a.id = "probe-link"; a.href = "https://www.youtube-nocookie.com/embed/abc"; a.textContent = "a link";
    const t = document.createElement("textarea");
    t.id = "probe-text"; t.value = "some words";
    for (const [el, top] of [[a, 20], [t, 80]])
      el.style.cssText = "position:fixed;left:20px;top:" + top + "px;width:200px;height:40px;z-index:99999;display:block;background:#fff";
    document.body.append(a, t);`);
  const [id] = await x11.windows(display.env);
  const g = await x11.geometry(display.env, id);
  const before = (await notes("context menu")).length;
  await x11.exec(display.env, "xdotool", ["mousemove", "--sync", String(g.X + 40), String(g.Y + 35), "click", "3"]);
  const [onLink] = (await waitForNote("context menu", before + 1)).slice(before);
  assert.equal(onLink.detail, "", "no menu at all on a link");

  await host.session.execute("const t = document.getElementById('probe-text'); t.focus(); t.select();");
  await x11.exec(display.env, "xdotool", ["mousemove", "--sync", String(g.X + 60), String(g.Y + 95), "click", "3"]);
  const [onText] = (await waitForNote("context menu", before + 2)).slice(before + 1);
  assert.notEqual(onText.detail, "", "copy and paste stay in text fields");
  await x11.key(display.env, "Escape");
  await host.session.execute("document.getElementById('probe-link').remove(); document.getElementById('probe-text').remove();");
});

test("downloads are refused", async () => {
  const before = (await notes("download refused")).length;
  await host.session.execute(`const a = document.createElement("a");
    a.href = "/icons/32x32.png"; a.download = "icon.png"; document.body.append(a); a.click(); a.remove();`);
  const [refused] = (await waitForNote("download refused", before + 1)).slice(before);
  assert.match(refused.detail, /^hinto:\/\/app\/icons\/32x32\.png/);
  const downloads = join(display.dirs.home ?? "", "Downloads");
  assert.ok(!existsSync(downloads) || readdirSync(downloads).length === 0, "nothing was saved");
});

test("only the microphone is granted, never the camera", async () => {
  const ask = (constraints) =>
    host.session.executeAsync(`const [c, done] = arguments;
      navigator.mediaDevices.getUserMedia(c).then((s) => { const n = s.getTracks().map((t) => t.kind).join(",");
        s.getTracks().forEach((t) => t.stop()); done(n); }, (e) => done(e.name));`, [constraints]);
  assert.equal(await ask({ audio: true }), "audio");
  assert.equal(await ask({ video: true }), "NotAllowedError");
  assert.equal(await ask({ audio: true, video: true }), "NotAllowedError");
});

test("scripts cannot use the clipboard without the player", async () => {
  const r = await host.session.executeAsync(`const done = arguments[0];
    const t = document.createElement("textarea"); t.value = "secret"; document.body.append(t); t.select();
    const copied = document.execCommand("copy"); const pasted = document.execCommand("paste"); t.remove();
    navigator.clipboard.readText().then(() => done({ copied, pasted, read: true }), () => done({ copied, pasted, read: false }));`);
  assert.deepEqual(r, { copied: false, pasted: false, read: false });
});

test("a call carrying half an emoji is read with a replacement character", async () => {
  const r = await host.session.executeAsync(`const done = arguments[0];
    window.webkit.messageHandlers.hinto.postMessage({ cmd: "set_gamepad_capture",
        args: { capture: false, note: "cut \\ud83d" }, key: window.__HINTO_CONFIG__.bridgeKey })
      .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: e.message }));`);
  assert.deepEqual(r, { ok: true, v: null });
});
