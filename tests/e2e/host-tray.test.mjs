// The tray icon of the real program over the test's own session bus: a small StatusNotifierWatcher
// records the registration; Activate, the menu's layout and its items are used as a desktop's tray
// would use them, over D-Bus.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { BUILD_DIR, HOST_BINARY, startDisplaySession, startHost, startProcess, waitFor, x11 } from "../harness/index.mjs";

const run = promisify(execFile);
const WATCHER = join(BUILD_DIR, "tests/hinto-fake-sn-watcher");

async function startWatcher(env) {
  const w = startProcess(WATCHER, [], { env });
  await waitFor(() => w.output.includes("ready"), { what: "the fake StatusNotifierWatcher" });
  return w;
}
const registrations = (w) => [...w.output.matchAll(/^registered (\S+) (\S+)$/gm)].map((m) => m[2]);

const gdbus = async (env, dest, path, method, ...args) =>
  (await run("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, ...args], { env, maxBuffer: 64 << 20 }))
    .stdout;

/** The menu's items as [id, label or "separator"], from GetLayout's printed answer. */
function menuItems(layout) {
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)>/g)].map(([, id, props]) => {
    const label = props.match(/'label': <'([^']*)'>/);
    return [Number(id), /'type': <'separator'>/.test(props) ? "separator" : label?.[1]];
  });
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));

test("registers with the watcher (again when one restarts); Activate toggles the window; the menu shows, hides and quits", async () => {
  const display = await startDisplaySession();
  const env = display.env;
  let watcher = await startWatcher(env);
  let host = null;
  try {
    host = await startHost({ display });
    await waitFor(() => registrations(watcher).length === 1, { what: "the tray's registration" });
    const item = registrations(watcher)[0];

    const prop = (name) =>
      gdbus(env, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);
    assert.match(await prop("Id"), /'hinto-tray'/);
    assert.match(await prop("ToolTip"), /'Hinto — Ctrl\+Shift\+H to toggle'/);
    assert.match(await prop("Menu"), /objectpath '\/MenuBar'/);
    assert.match(await prop("ItemIsMenu"), /false/);
    // The application icon in its three sizes, ARGB.
    const pixmap = await prop("IconPixmap");
    assert.deepEqual([...pixmap.matchAll(/\((\d+), (\d+), \[/g)].map((m) => `${m[1]}x${m[2]}`), ["32x32", "128x128", "256x256"]);

    // Left click (Activate): hide the shown window, then show it again.
    const activate = () => gdbus(env, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0");
    assert.equal(await host.invoke("window.is_visible"), true);
    await activate();
    await waitFor(async () => !(await host.invoke("window.is_visible")), { what: "hidden by a click" });
    assert.deepEqual(await x11.windows(env), []);
    await activate();
    await waitFor(() => host.invoke("window.is_visible"), { what: "shown by a click" });
    // The other clicks do nothing.
    await gdbus(env, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0");
    await gdbus(env, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "0", "0");
    assert.equal(await host.invoke("window.is_visible"), true);

    // The menu, read the way a tray host reads it.
    const layout = await gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]");
    const items = menuItems(layout);
    assert.deepEqual(items.map(([, l]) => l), ["Show Hinto", "Hide Hinto", "separator", "Quit"]);
    const click = (label) =>
      gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", String(items.find(([, l]) => l === label)[0]),
        "clicked", "<int32 0>", "0");
    await click("Hide Hinto");
    await waitFor(async () => !(await host.invoke("window.is_visible")), { what: "hidden by the menu" });
    await click("Hide Hinto");
    assert.equal(await host.invoke("window.is_visible"), false);
    await click("Show Hinto");
    await waitFor(() => host.invoke("window.is_visible"), { what: "shown by the menu" });

    // A watcher that starts later (a panel restarted) gets the icon again.
    await watcher.stop();
    watcher = await startWatcher(env);
    await waitFor(() => registrations(watcher).length === 1, { what: "the registration with the new watcher" });

    // Quit ends the program.
    const [win] = await x11.windows(env);
    const pid = Number((await x11.prop(env, win, "_NET_WM_PID")).split("=")[1]);
    await click("Quit").catch(() => {});
    await waitFor(() => !alive(pid), { what: "the program to end" });
  } finally {
    await host?.stop().catch(() => {});
    await watcher.stop();
    await display.stop();
  }
});

test("without a tray watcher or a gamepad library the program runs, says so once each, and registers when a watcher starts", async () => {
  const display = await startDisplaySession();
  const env = { ...display.env, HINTO_SDL2_LIBRARY: "/nonexistent/libSDL2-2.0.so.0" };
  const child = spawn(HOST_BINARY, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  let watcher = null;
  try {
    await waitFor(async () => (await x11.windows(display.env)).length === 1, { timeout: 60000, what: "the main window" });
    await waitFor(() => /no gamepad support/.test(err) && /StatusNotifierWatcher/.test(err), { what: "the two notes" });
    watcher = await startWatcher(display.env);
    await waitFor(() => registrations(watcher).length === 1, { what: "the registration once a watcher runs" });
    const lines = err.split("\n").filter((l) => l.startsWith("hinto:"));
    assert.equal(lines.length, 2, err);
    assert.match(lines.find((l) => /gamepad/.test(l)), /^hinto: no gamepad support: .*nonexistent/);
    assert.match(lines.find((l) => /tray/.test(l)), /^hinto: no StatusNotifierWatcher on the session bus/);
    child.kill("SIGTERM");
    assert.equal(await exited, 0);
  } finally {
    child.kill("SIGKILL");
    await watcher?.stop();
    await display.stop();
  }
});
