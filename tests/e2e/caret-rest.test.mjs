// The composer's caret as the player sees it on the window: it blinks after input, rests lit after
// the desktop's blink time-out, and comes back (blinking, then resting lit) when the page itself
// refocuses or re-enables the field.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startDisplaySession, startHost, startService, waitFor, x11 } from "../harness/index.mjs";

// A short desktop blink time-out keeps the test quick; the period is the desktop's usual one.
const BLINK_MS = 1000;
const TIMEOUT_S = 2;

test("caret: blinks after input, rests lit after the desktop's time-out, and comes back lit when the page refocuses the field", async (t) => {
  const started = [];
  t.after(async () => {
    for (const stop of started.reverse()) await stop();
  });
  const display = await startDisplaySession({ notifications: false });
  started.push(() => display.stop());
  mkdirSync(join(display.dirs.config, "gtk-3.0"), { recursive: true });
  writeFileSync(
    join(display.dirs.config, "gtk-3.0/settings.ini"),
    `[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-time=${BLINK_MS}\ngtk-cursor-blink-timeout=${TIMEOUT_S}\n`,
  );
  const service = await startService({ env: display.env });
  started.push(() => service.stop());
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: "correct horse 1", displayName: "Ana" }),
  });
  const { token } = await signup.json();
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
  started.push(() => host.stop());
  const { session } = host;
  const q = (script) => session.execute(script);
  await host.invoke("secret.set", { name: "hinto_token", value: token });
  await q("localStorage.setItem('hinto_onboarding_completed', 'true')");
  await session.cmd("POST", "/refresh", {});
  await waitFor(() => q("return !!document.querySelector('.composer-input')"), { timeout: 60000, what: "the chat view" });
  const [win] = await waitFor(async () => {
    const ids = await x11.windows(display.env);
    return ids.length ? ids : null;
  }, { what: "the main window" });

  // Where an empty composer's caret stands: its content box's left edge, in window pixels.
  const box = await q(`const i = document.querySelector('.composer-input'); const s = getComputedStyle(i);
    const b = i.getBoundingClientRect();
    return { x: Math.round(b.x + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft)),
             y: Math.round(b.y), h: Math.round(b.height), cx: Math.round(b.x + b.width / 2) };`);
  // A strip across the caret's spot: lit when one column stands out from the ground at its left
  // on most of the middle rows.
  const W = 9;
  const caretLit = async () => {
    const top = box.y + Math.round(box.h / 4);
    const rows = Math.round(box.h / 2);
    const txt = await x11.exec(display.env, "convert", [
      `x:${win}`, "-crop", `${W}x${rows}+${box.x - 3}+${top}`, "+repage", "-depth", "8", "txt:-",
    ]);
    const px = new Map();
    for (const m of txt.matchAll(/^(\d+),(\d+): \((\d+),(\d+),(\d+)/gm)) px.set(`${m[1]},${m[2]}`, [+m[3], +m[4], +m[5]]);
    const diff = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));
    for (let x = 2; x < W; x++) {
      let out = 0;
      for (let y = 0; y < rows; y++) if (diff(px.get(`${x},${y}`), px.get(`0,${y}`)) >= 48) out++;
      if (out * 4 >= rows * 3) return true;
    }
    return false;
  };
  // Lit on every look over `ms` (several blink periods): a blinking caret shows unlit within one.
  const litThroughout = async (ms, what) => {
    const until = Date.now() + ms;
    let looks = 0;
    while (Date.now() < until) {
      assert.ok(await caretLit(), `the caret is lit (${what}, look ${++looks})`);
    }
    assert.ok(looks >= 4, `enough looks (${looks})`);
  };
  // Lit for longer than a blink period: resting.
  const resting = (what) =>
    waitFor(async () => {
      const from = Date.now();
      while (Date.now() - from < 1.5 * BLINK_MS) if (!(await caretLit())) return false;
      return true;
    }, { timeout: 20000, interval: 20, what: `the caret resting lit (${what})` });
  const blinking = (what) => waitFor(async () => !(await caretLit()), { interval: 20, what: `an unlit blink (${what})` });

  // The chat view focuses the composer by itself; the player's click comes into a blurred one.
  await q("document.activeElement && document.activeElement.blur()");
  await waitFor(async () => !(await caretLit()) && !(await caretLit()), { what: "no caret in the blurred composer" });
  await x11.exec(display.env, "xdotool", ["mousemove", "--window", String(win), String(box.cx), String(box.y + box.h / 2), "click", "1"]);
  await waitFor(() => q("return document.activeElement === document.querySelector('.composer-input')"), { what: "the composer focused" });
  await waitFor(caretLit, { interval: 20, what: "the caret lit after the click" });
  await blinking("after the click");
  // The time-out passes without input: the caret rests, lit.
  await resting("after the click");
  await litThroughout(3 * BLINK_MS, "resting");

  // The page refocuses the field itself, as after sending a question: the engine restarts the caret
  // from its unlit half, so the host brings the desktop's blinking back and the caret rests lit again.
  await q("const i = document.querySelector('.composer-input'); i.blur(); i.focus();");
  await waitFor(caretLit, { interval: 20, what: "the caret back after the page refocused the composer" });
  await resting("after the page refocused the composer");
  await litThroughout(3 * BLINK_MS, "after the page refocused the composer");
  await q("const i = document.querySelector('.composer-input'); i.disabled = true;");
  await waitFor(async () => !(await caretLit()) && !(await caretLit()), { what: "no caret in the disabled field" });
  await q("const i = document.querySelector('.composer-input'); i.disabled = false; i.focus();");
  await waitFor(caretLit, { interval: 20, what: "the caret back in the re-enabled field" });
  await resting("after the field came back");
  await litThroughout(3 * BLINK_MS, "after the field came back");

  // Typing brings the blinking back, and the time-out rests it again.
  await x11.key(display.env, "a");
  await waitFor(() => q("return document.querySelector('.composer-input').value === 'a'"), { what: "the typed letter" });
  await x11.key(display.env, "BackSpace");
  await waitFor(() => q("return document.querySelector('.composer-input').value === ''"), { what: "the field empty again" });
  await blinking("after typing");
  await resting("after typing");
  await litThroughout(3 * BLINK_MS, "resting after typing");
});
