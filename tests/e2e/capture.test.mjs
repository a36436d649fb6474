// The screenshot commands in the real program under Xvfb at 2560×1440: the answer, and the main
// window around the shot (shown and focused afterwards, also when the capture fails).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startHost, waitFor, x11 } from "../harness/index.mjs";

const PREFIX = "data:image/jpeg;base64,";
let display;
let host;

before(async () => {
  display = await startDisplaySession({ screen: "2560x1440x24", keyring: false, notifications: false });
  host = await startHost({ display });
});

after(async () => {
  await host?.stop();
  await display?.stop();
});

/** Frame type and size from the JPEG's start-of-frame marker. */
function jpegFrame(url) {
  assert.ok(url.startsWith(PREFIX), url.slice(0, 40));
  const b64 = url.slice(PREFIX.length);
  assert.match(b64, /^[A-Za-z0-9+/]*={0,2}$/);
  assert.equal(b64.length % 4, 0);
  const bytes = Buffer.from(b64, "base64");
  assert.equal(bytes.readUInt16BE(0), 0xffd8);
  for (let i = 2; i + 9 < bytes.length; ) {
    const marker = bytes.readUInt16BE(i);
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker))
      return { marker, height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7), components: bytes[i + 9] };
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  assert.fail("no start-of-frame marker");
}

async function expectShownAndFocused() {
  assert.equal(await host.invoke("window.is_visible"), true);
  const [id] = await waitFor(() => x11.windows(display.env).then((w) => w.length && w), { what: "the mapped window" });
  await waitFor(async () => (await x11.focused(display.env)) === id, { what: "focus on the main window" });
}

async function hide() {
  await host.invoke("window.hide");
  assert.equal(await host.invoke("window.is_visible"), false);
  assert.deepEqual(await x11.windows(display.env), []);
}

test("capture_screen answers a 1568×882 baseline JPEG and brings the hidden window back focused", async () => {
  await hide();
  const frame = jpegFrame(await host.invoke("capture_screen"));
  assert.deepEqual(frame, { marker: 0xffc0, width: 1568, height: 882, components: 3 });
  await expectShownAndFocused();
});

test("capture_screen_silent leaves the window as it is", async () => {
  await hide();
  const frame = jpegFrame(await host.invoke("capture_screen_silent"));
  assert.equal(frame.width, 1568);
  assert.equal(await host.invoke("window.is_visible"), false);
  await host.invoke("window.show");
});

test("a failed capture still leaves the window shown and focused", async () => {
  // Switching the only output off leaves XRandR without any monitor.
  await x11.exec(display.env, "xrandr", ["--fb", "2560x1440", "--output", "screen", "--off"]);
  try {
    await hide();
    const r = await host.call("capture_screen");
    assert.deepEqual(r, { ok: false, error: "no screens found" });
    await expectShownAndFocused();
  } finally {
    await x11.exec(display.env, "xrandr", ["--output", "screen", "--auto"]);
  }
  jpegFrame(await host.invoke("capture_screen_silent"));
});
