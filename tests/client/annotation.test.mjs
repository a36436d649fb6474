// The screenshot mark-up overlay in Chromium over a fake host: strokes land where they were
// drawn in the exported JPEG, the pen width, Clear, Use, Cancel and the window size around it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { ROOT, launchBrowser, serveClient, until } from "./support.mjs";

const OUT = join(ROOT, "build/test-annotation");
let browser, server, origin;

before(async () => {
  await build({
    root: join(ROOT, "tests/client/annotation-page"),
    base: "./",
    logLevel: "warn",
    configFile: false,
    plugins: [react()],
    build: { outDir: OUT, emptyOutDir: true, target: "es2022" },
  });
  server = await serveClient(OUT);
  origin = server.origin;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openOverlay(viewport, picture) {
  const page = await browser.newPage({ viewport });
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.__open === "function");
  await page.evaluate(({ width, height }) => window.__open(width, height), picture);
  await page.getByRole("button", { name: "Use" }).and(page.locator(":enabled")).waitFor();
  return page;
}

/** Client coordinates of a picture pixel on the displayed layer. */
async function onScreen(page, picture, x, y) {
  const box = await page.getByTestId("annotation-layer").boundingBox();
  return { x: box.x + (x * box.width) / picture.width, y: box.y + (y * box.height) / picture.height };
}

async function stroke(page, picture, from, to) {
  const a = await onScreen(page, picture, ...from);
  const b = await onScreen(page, picture, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 12 });
  await page.mouse.up();
}

/** Decodes the exported data URL in the page: its size and whether given pixels are pen red. */
async function exported(page) {
  await until(() => page.evaluate(() => window.__outcome?.used), "the exported picture");
  return page.evaluate(async () => {
    const url = window.__outcome.used;
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    window.__red = (x, y) => {
      const i = (y * c.width + x) * 4;
      return data[i] > 183 && data[i + 1] < 98 && data[i + 2] < 98;
    };
    return { prefix: url.slice(0, 23), width: c.width, height: c.height };
  });
}
const red = (page, x, y) => page.evaluate(([x, y]) => window.__red(x, y), [x, y]);
/** Height of the red run through (x, y), counted up and down. */
const thickness = (page, x, y) =>
  page.evaluate(([x, y]) => {
    let n = 0;
    for (let d = 0; window.__red(x, y - d); d++) n++;
    for (let d = 1; window.__red(x, y + d); d++) n++;
    return n;
  }, [x, y]);
const setSizes = (page) =>
  page.evaluate(() => window.__calls.filter((c) => c.cmd === "window.set_size").map((c) => c.args));

describe("AnnotationOverlay in Chromium", () => {
  const cases = [
    { viewport: { width: 720, height: 760 }, picture: { width: 2560, height: 1440 }, pen: 8 },
    { viewport: { width: 420, height: 900 }, picture: { width: 3840, height: 2160 }, pen: 10.8 },
  ];
  for (const { viewport, picture, pen } of cases) {
    it(`puts a stroke where it was drawn (${picture.width}×${picture.height} in ${viewport.width}×${viewport.height})`, async () => {
      const page = await openOverlay(viewport, picture);
      try {
        const style = await page.getByTestId("annotation-layer").evaluate((el) => {
          const s = getComputedStyle(el);
          return { cursor: s.cursor, touchAction: s.touchAction };
        });
        assert.deepEqual(style, { cursor: "crosshair", touchAction: "none" });
        const y = Math.round(picture.height / 2);
        const [x0, x1] = [Math.round(picture.width / 4), Math.round((picture.width * 3) / 4)];
        await stroke(page, picture, [x0, y], [x1, y]);
        await page.getByRole("button", { name: "Use" }).click();

        const out = await exported(page);
        assert.deepEqual(out, { prefix: "data:image/jpeg;base64,", ...picture });
        // One display pixel is several picture pixels here: allow that much slack around the line.
        const slack = Math.ceil(picture.width / (await page.evaluate(() => innerWidth))) + 2;
        for (const x of [x0 + slack, (x0 + x1) >> 1, x1 - slack]) {
          assert.ok(await red(page, x, y), `red at ${x},${y}`);
          const t = await thickness(page, x, y);
          assert.ok(Math.abs(t - pen) <= 3, `pen ${t} px at ${x}, want about ${pen}`);
        }
        for (const [x, yy] of [[x0 - pen - 2 * slack, y], [x1 + pen + 2 * slack, y], [(x0 + x1) >> 1, y + pen + slack], [(x0 + x1) >> 1, y - pen - slack]])
          assert.equal(await red(page, x, yy), false, `nothing at ${x},${yy}`);

        // Enlarged on opening, the read size (physical pixels) put back after Use.
        assert.deepEqual(await setSizes(page), [
          { width: 720, height: 760, physical: false },
          { width: 400, height: 500, physical: true },
        ]);
      } finally {
        await page.close();
      }
    });
  }

  it("draws nothing on a press alone, clears marks, and re-encodes an unmarked picture on Use", async () => {
    const picture = { width: 1568, height: 882 };
    const page = await openOverlay({ width: 720, height: 760 }, picture);
    try {
      const clear = page.getByRole("button", { name: "Clear" });
      const centre = await onScreen(page, picture, 784, 441);
      await page.mouse.click(centre.x, centre.y);
      assert.equal(await clear.isDisabled(), true);

      await stroke(page, picture, [300, 441], [1200, 441]);
      assert.equal(await clear.isEnabled(), true);
      await clear.click();
      assert.equal(await clear.isDisabled(), true);

      await page.getByRole("button", { name: "Use" }).click();
      const out = await exported(page);
      assert.deepEqual(out, { prefix: "data:image/jpeg;base64,", ...picture });
      for (const x of [300, 784, 1200]) assert.equal(await red(page, x, 441), false, `cleared at ${x}`);
    } finally {
      await page.close();
    }
  });

  it("lays each pen segment down once, is opaque and takes the focus", async () => {
    const picture = { width: 1568, height: 882 };
    const page = await openOverlay({ width: 720, height: 760 }, picture);
    try {
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Use");
      const bg = await page.locator(".annotation").evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.match(bg, /^rgb\(/, `opaque background, got ${bg}`);
      // 12 moves from x 200 to 1400: the first segment ends near x 300. Drawn once, its middle keeps
      // the pen's 95 % opacity; drawn again with every move it would be all but opaque.
      await stroke(page, picture, [200, 441], [1400, 441]);
      const alpha = await page.getByTestId("annotation-layer").evaluate((c) => c.getContext("2d").getImageData(250, 441, 1, 1).data[3]);
      assert.ok(alpha >= 236 && alpha <= 246, `one layer of pen at the first segment (alpha ${alpha})`);
    } finally {
      await page.close();
    }
  });

  it("Cancel hands back nothing and restores the window", async () => {
    const picture = { width: 1568, height: 882 };
    const page = await openOverlay({ width: 720, height: 760 }, picture);
    try {
      await stroke(page, picture, [300, 441], [1200, 441]);
      await page.locator(".annotation-actions").getByRole("button", { name: "Cancel" }).click();
      await until(() => page.evaluate(() => window.__outcome?.cancelled === true), "the cancellation");
      assert.equal(await page.evaluate(() => window.__outcome.used), undefined);
      assert.deepEqual((await setSizes(page)).at(-1), { width: 400, height: 500, physical: true });
    } finally {
      await page.close();
    }
  });
});
