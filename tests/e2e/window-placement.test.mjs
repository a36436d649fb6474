// The real program on a real X server: a stored window position that lies on no monitor (the
// monitor it was on is gone), or partly off the screen, still opens the window wholly on screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startHost, waitFor, x11 } from "../harness/index.mjs";

test("a stored position on a removed monitor or off the edge: the window appears wholly on screen", async (t) => {
  const display = await startDisplaySession({ screen: "1920x1080x24" });
  let host = null;
  t.after(async () => {
    await host?.stop();
    await display.stop();
  });
  host = await startHost({ display });
  const [id] = await waitFor(async () => {
    const ids = await x11.windows(display.env);
    return ids.length ? ids : null;
  }, { what: "the main window" });
  assert.deepEqual(await host.invoke("window.available_monitors").then((ms) => ms.map((m) => m.size)), [
    { width: 1920, height: 1080 },
  ]);
  const size = await host.invoke("window.outer_size");

  const cases = [
    // Where a second monitor to the right used to be: the primary's top-right corner.
    { stored: { x: 2500, y: 100 }, at: { x: 1920 - size.width - 20, y: 20 } },
    // Hanging over the bottom-right edge: pulled in just enough.
    { stored: { x: 1800, y: 900 }, at: { x: 1920 - size.width, y: 1080 - size.height } },
  ];
  for (const { stored, at } of cases) {
    // Somewhere else first, so that only the restore can bring the window to `at`.
    await host.invoke("window.set_position", { x: 100, y: 300 });
    await host.session.execute(`localStorage.setItem('hinto_window_pos', '${JSON.stringify(stored)}')`);
    await host.session.cmd("POST", "/refresh", {});
    const geo = await waitFor(
      async () => {
        const g = await x11.geometry(display.env, id);
        return g.X === at.x && g.Y === at.y ? g : null;
      },
      { timeout: 30000, what: `the window at ${JSON.stringify(at)} for ${JSON.stringify(stored)}` },
    );
    assert.ok(geo.X + geo.WIDTH <= 1920 && geo.Y + geo.HEIGHT <= 1080, JSON.stringify(geo));
  }
});
