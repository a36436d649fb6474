// Global shortcuts through real X11 key grabs, driven by xdotool.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { startFullStack, waitFor, x11 } from "../harness/index.mjs";

// Another X client holding a key grab, as a program that took the combination first would.
function grabElsewhere(env, keysym, mods) {
  const py = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]; x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(b"${keysym}"))
x.XGrabKey(d, code, ${mods}, x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
print("grabbed", flush=True)
sys.stdin.read()
`;
  const p = spawn("python3", ["-c", py], { env, stdio: ["pipe", "pipe", "inherit"] });
  const ready = new Promise((resolve, reject) => {
    p.stdout.on("data", (d) => String(d).includes("grabbed") && resolve());
    p.on("exit", (c) => reject(new Error(`grabber exited ${c}`)));
  });
  return { ready, stop: () => p.stdin.end() };
}

test("global shortcuts: press and release reach the page, unregister stops them, taken combinations fail", async () => {
  const stack = await startFullStack();
  const { host } = stack;
  const env = stack.display.env;
  try {
    await host.recordEvents();
    await host.invoke("shortcut.register", { accelerators: ["CommandOrControl+Alt+K", "ctrl+alt+L"] });
    assert.equal(await host.invoke("shortcut.is_registered", { accelerator: "control+ALT+k" }), true);
    assert.equal(await host.invoke("shortcut.is_registered", { accelerator: "Ctrl+Alt+J" }), false);

    await x11.key(env, "ctrl+alt+k");
    const k = await host.waitForEvents("shortcut://event", 2);
    assert.deepEqual(
      k.map((e) => [e.payload.shortcut, e.payload.state]),
      [
        ["CommandOrControl+Alt+K", "Pressed"],
        ["CommandOrControl+Alt+K", "Released"],
      ],
    );
    assert.equal(k[0].payload.id, k[1].payload.id);
    // With Caps Lock on the combination still works.
    await x11.key(env, "Caps_Lock");
    await x11.key(env, "ctrl+alt+k");
    await x11.key(env, "Caps_Lock");
    await host.waitForEvents("shortcut://event", 4);

    await host.invoke("shortcut.unregister", { accelerators: ["Ctrl+Alt+K"] });
    assert.equal(await host.invoke("shortcut.is_registered", { accelerator: "Ctrl+Alt+K" }), false);
    // X delivers keys in order: once L's events are in, an unregistered K would be too.
    await x11.key(env, "ctrl+alt+k");
    await x11.key(env, "ctrl+alt+l");
    const all = await host.waitForEvents("shortcut://event", 6);
    assert.deepEqual(
      all.slice(4).map((e) => [e.payload.shortcut, e.payload.state]),
      [
        ["ctrl+alt+L", "Pressed"],
        ["ctrl+alt+L", "Released"],
      ],
    );

    for (const [cmd, args, re] of [
      ["shortcut.register", { accelerators: ["Ctrl+Alt+Nope"] }, /invalid accelerator/],
      ["shortcut.register", { accelerators: ["Ctrl+Shift"] }, /no main key/],
      ["shortcut.unregister", { accelerators: ["Ctrl+Alt+K"] }, /not registered/],
    ]) {
      const r = await host.call(cmd, args);
      assert.equal(r.ok, false);
      assert.match(r.error, re);
    }

    // Control (4) + Mod1/Alt (8) + M, held by another program.
    const other = grabElsewhere(env, "m", 4 | 8);
    await other.ready;
    try {
      const r = await host.call("shortcut.register", { accelerators: ["Ctrl+Alt+J", "Ctrl+Alt+M"] });
      assert.equal(r.ok, false);
      assert.match(r.error, /already taken/);
      assert.equal(await host.invoke("shortcut.is_registered", { accelerator: "Ctrl+Alt+J" }), false, "all or nothing");
    } finally {
      other.stop();
    }
  } finally {
    await stack.stop();
  }
});
