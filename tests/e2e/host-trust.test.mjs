// The host trusts only its own page: the main frame stays on our origin, no downloads, no
// script clipboard access, and calls with half an emoji still work. (Under WebDriver the engine
// grants capture devices itself and a right click ends the session, so the microphone rule is a
// unit test and the context menu is not driven here.)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startDisplaySession, startHost, waitFor } from "../harness/index.mjs";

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

test("downloads are refused", async () => {
  const before = (await notes("download refused")).length;
  await host.session.execute(`const a = document.createElement("a");
    a.href = "/icons/32x32.png"; a.download = "icon.png"; document.body.append(a); a.click(); a.remove();`);
  const [refused] = (await waitForNote("download refused", before + 1)).slice(before);
  assert.match(refused.detail, /^hinto:\/\/app\/icons\/32x32\.png/);
  const downloads = join(display.dirs.home ?? "", "Downloads");
  assert.ok(!existsSync(downloads) || readdirSync(downloads).length === 0, "nothing was saved");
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
