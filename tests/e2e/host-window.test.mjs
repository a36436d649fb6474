// The main window as X11 sees it, single instance, window operations, closing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { startFullStack, waitFor, x11, HOST_BINARY } from "../harness/index.mjs";

function launchAgain(env) {
  return new Promise((resolve, reject) => {
    const p = spawn(HOST_BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    p.stderr.on("data", (d) => (err += d));
    const t = setTimeout(() => reject(new Error("second launch did not end")), 60000);
    p.on("exit", (code) => {
      clearTimeout(t);
      resolve({ code, err });
    });
  });
}

test("main window: overlay properties, second launch, window operations, close ends the program", async () => {
  const stack = await startFullStack();
  const { host } = stack;
  const env = stack.display.env;
  try {
    const [id, ...others] = await waitFor(async () => {
      const ids = await x11.windows(env);
      return ids.length ? ids : null;
    }, { what: "the main window" });
    assert.deepEqual(others, [], "exactly one window");

    const state = await x11.prop(env, id, "_NET_WM_STATE");
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    // Motif hints: flags has the decorations bit, decorations are none.
    assert.match(await x11.prop(env, id, "_MOTIF_WM_HINTS"), /= 0x2, 0x0,/);
    const hints = await x11.prop(env, id, "WM_NORMAL_HINTS");
    assert.match(hints, /minimum size: 400 by 500/);
    assert.match(hints, /maximum size: 400 by 500/, "not resizable");
    assert.match(await x11.prop(env, id, "_NET_WM_NAME"), /"Hinto"/);
    const icons = await x11.prop(env, id, "_NET_WM_ICON");
    // GDK leaves the 256 px image out of the property: it exceeds the X request size.
    for (const s of [32, 128]) assert.ok(icons.includes(`Icon (${s} x ${s})`), `icon ${s}`);
    const geo = await x11.geometry(env, id);
    assert.equal(geo.WIDTH, 400);
    assert.equal(geo.HEIGHT, 500);
    assert.deepEqual(await host.invoke("window.outer_size"), { width: 400, height: 500 });
    const visual = await x11.exec(env, "xwininfo", ["-id", String(id)]);
    assert.match(visual, /Depth: 32/, "RGBA visual for the transparent background");

    // Second launch while hidden: shows and focuses the one window, ends at once.
    await host.invoke("window.hide");
    assert.equal(await host.invoke("window.is_visible"), false);
    await waitFor(async () => (await x11.windows(env)).length === 0, { what: "window hidden" });
    const second = await launchAgain(env);
    assert.equal(second.code, 0, second.err);
    await waitFor(async () => (await x11.windows(env)).length === 1, { what: "window shown again" });
    assert.deepEqual(await x11.windows(env), [id]);
    assert.equal(await host.invoke("window.is_visible"), true);
    await waitFor(async () => (await x11.focused(env)) === id, { what: "focus on the main window" });
    assert.equal((await launchAgain(env)).code, 0);
    assert.deepEqual(await x11.windows(env), [id], "still one window after a launch while visible");

    // Moves report the new outer position in physical pixels.
    await host.recordEvents();
    await host.invoke("window.set_position", { x: 123, y: 45 });
    await waitFor(async () => (await host.events("window://moved")).some((e) => e.payload.x === 123 && e.payload.y === 45), {
      what: "moved event",
    });
    assert.deepEqual(await host.invoke("window.outer_position"), { x: 123, y: 45 });
    await host.invoke("window.set_size", { width: 300, height: 420 });
    await waitFor(async () => (await x11.geometry(env, id)).HEIGHT === 420, { what: "resize" });
    assert.deepEqual(await host.invoke("window.outer_size"), { width: 300, height: 420 });
    const monitor = await host.invoke("window.current_monitor");
    assert.deepEqual(monitor.size, { width: 1920, height: 1080 });
    assert.equal(monitor.scaleFactor, 1);
    assert.equal(await host.invoke("window.scale_factor"), 1);
    const protect = await host.call("window.set_content_protection", { enabled: true });
    assert.equal(protect.ok, false);
    assert.match(protect.error, /X11/);

    // Closing the window ends the process.
    const pid = Number((await x11.prop(env, id, "_NET_WM_PID")).split("=")[1]);
    assert.ok(existsSync(`/proc/${pid}`));
    await host.session.cmd("DELETE", "/window").catch(() => {});
    await waitFor(() => !existsSync(`/proc/${pid}`) || /\) Z /.test(safeStat(pid)), { what: "the program to end" });
  } finally {
    await stack.stop();
  }
});

// A zombie (reaped later by the driver) has ended too.
function safeStat(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return ") Z ";
  }
}
