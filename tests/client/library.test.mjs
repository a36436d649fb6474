// The Steam library view in the built client over the fake host: both scans with their states and
// texts, matching against the catalogue, the stored account text and the cover fallbacks.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { clientSuite, screenshot, until, ME } from "./support.mjs";

const suite = clientSuite();
const IMAGES = "https://cdn.akamai.steamstatic.com";
// 1x1 JPEG-typed PNG is enough for the browser to paint an image.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

const GAMES = {
  games: [
    { name: "Baldur's Gate 3", slug: "bg3", exe: "bg3.exe", steamAppId: 1086940 },
    { name: "Celeste", slug: "celeste", exe: "Celeste.exe", steamAppId: "504230" },
    { name: "Celeste (Classic)", slug: "celeste", exe: "CelesteClassic.exe", steamAppId: "504230" },
    { name: "Hades", slug: "hades", exe: "Hades.exe", steamAppId: 1145360 },
    { name: "No Steam Game", slug: "nosteam", exe: "ns.exe" },
  ],
};

// The local scan answers what the test put in sessionStorage: ids, an error text, or "hold" (never).
function steamHost() {
  const inner = window.webkit.messageHandlers.hinto;
  const post = inner.postMessage.bind(inner);
  window.webkit.messageHandlers.hinto = {
    postMessage(msg) {
      if (msg.cmd !== "scan_steam_library") return post(msg);
      const plan = JSON.parse(sessionStorage.getItem("__steamScan") ?? '{"ids":[]}');
      if (plan.hold) return new Promise((resolve) => (window.__releaseScan = () => resolve(plan.ids ?? [])));
      return plan.error ? Promise.reject(new Error(plan.error)) : Promise.resolve(plan.ids);
    },
  };
}

async function open({ prefs = {}, owned, locale, names = { settings: "Settings", open: "Open library →" } } = {}) {
  const c = await suite.open({
    locale,
    prefs: { hinto_onboarding_completed: "true", hinto_settings_tab: "system", ...prefs },
    secrets: { hinto_token: "tok-1" },
    routeGames: true,
    service: async (req) => {
      if (req.path === "/me") return { body: ME };
      if (req.path === "/games") return { body: GAMES };
      if (req.path === "/steam/owned") return owned?.(req);
      return undefined;
    },
  });
  await c.context.route(`${IMAGES}/**`, (route) => {
    const url = route.request().url();
    c.images = [...(c.images ?? []), { url, referer: route.request().headers().referer ?? null }];
    // Hades has a portrait cover; Baldur's Gate 3 only its header; everything else fails.
    if (url.endsWith("/1145360/library_600x900.jpg") || url.endsWith("/1086940/header.jpg"))
      return route.fulfill({ status: 200, contentType: "image/png", body: PIXEL });
    return route.fulfill({ status: 404, body: "" });
  });
  await c.context.addInitScript(steamHost);
  await c.page.reload();
  c.plan = (p) => c.page.evaluate((v) => sessionStorage.setItem("__steamScan", JSON.stringify(v)), p);
  await c.page.getByRole("button", { name: names.settings }).click();
  await c.page.getByRole("button", { name: names.open }).click();
  return c;
}

const cards = (page) => page.locator(".lib-card .lib-name").allInnerTexts();

describe("Steam library view", () => {
  it("scans the installed games: busy state, matching, covers with fallbacks, then errors keep the grid", async () => {
    const c = await open();
    const { page } = c;
    assert.equal(await page.locator(".lib-empty").innerText(), "No scan yet.");
    await c.plan({ hold: true, ids: ["1086940", "504230", "1145360", "999"] });
    await page.getByRole("button", { name: "Scan installed games →" }).click();
    const busy = page.getByRole("button", { name: "Scanning… →" });
    await until(() => busy.isDisabled(), "the scanning state");
    assert.equal(await page.locator(".lib-scan-account").isDisabled(), true);
    await page.evaluate(() => window.__releaseScan());
    await until(async () => (await cards(page)).length === 3, "three cards");
    assert.deepEqual(await cards(page), ["Baldur's Gate 3", "Celeste", "Hades"]);
    assert.equal(await page.locator(".lib-found").innerText(), "3 supported game(s) found:");
    // Covers: Hades from its first file, BG3 from its third, Celeste falls back to its initial (its
    // name is printed once, under the cover).
    await until(() => page.locator(".lib-cover-name").count().then((n) => n === 1), "the initial fallback");
    assert.equal(await page.locator(".lib-cover-name").innerText(), "C");
    assert.equal((await page.locator(".library").innerText()).match(/Celeste/g).length, 1, "the name once");
    const srcs = await page.locator(".lib-cover img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src")));
    assert.deepEqual(srcs, [`${IMAGES}/steam/apps/1086940/header.jpg`, `${IMAGES}/steam/apps/1145360/library_600x900.jpg`]);
    assert.ok(c.images.every((i) => i.referer === null), "images are requested without a referrer");
    await screenshot(page, "library-found");

    await c.plan({ error: "Steam not found" });
    await page.getByRole("button", { name: "Scan installed games →" }).click();
    await until(() => page.locator(".lib-error").isVisible(), "the error line");
    assert.equal(await page.locator(".lib-error").innerText(), "Steam installation not detected.");
    assert.equal(await page.locator(".lib-found").count(), 0);
    assert.equal((await cards(page)).length, 3, "the grid stays");

    await c.plan({ error: "read libraryfolders.vdf: Permission denied" });
    await page.getByRole("button", { name: "Scan installed games →" }).click();
    await until(async () => (await page.locator(".lib-error").innerText()) === "read libraryfolders.vdf: Permission denied", "the host's text");

    await c.plan({ ids: [] });
    await page.getByRole("button", { name: "Scan installed games →" }).click();
    await until(async () => (await page.locator(".lib-found").count()) === 1, "the none line");
    assert.equal(await page.locator(".lib-found").innerText(), "No supported games found.");
    await page.getByRole("button", { name: "← Settings" }).click();
    await until(() => page.getByRole("tab", { name: "System" }).isVisible(), "the settings");
    await c.context.close();
  });

  it("a tile opens the game's history", async () => {
    const c = await open();
    const { page } = c;
    await c.plan({ ids: ["1145360"] });
    await page.getByRole("button", { name: "Scan installed games →" }).click();
    await page.getByRole("button", { name: "Hades" }).click();
    await until(() => page.locator('[data-view="history"]').isVisible(), "the history view");
    await until(() => page.getByText("Hades category active").isVisible(), "the game's category");
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("hinto_pinned_categories"))), ["Hades"]);
    await c.context.close();
  });

  it("scans an account: trimmed text stored and sent, private and unknown profiles, result replaced", async () => {
    let answer = { body: { appids: ["1145360", 504230] } };
    const sent = [];
    const c = await open({
      prefs: { hinto_steam_id: "old-name" },
      owned: (req) => {
        sent.push(req);
        return answer;
      },
    });
    const { page } = c;
    const field = page.getByRole("textbox", { name: "Steam ID or profile URL" });
    const scan = page.getByRole("button", { name: "Scan my account" });
    assert.equal(await field.inputValue(), "old-name");
    await field.fill("   ");
    assert.equal(await scan.isDisabled(), true);
    await field.fill("  https://steamcommunity.com/id/ana/  ");
    await scan.click();
    await until(async () => (await cards(page)).length === 2, "two cards");
    assert.deepEqual(await cards(page), ["Celeste", "Hades"]);
    const url = await until(() => c.requests.find((r) => r.path === "/steam/owned") && sent.length === 1 && c.requests, "the request");
    assert.ok(url);
    assert.equal(await page.evaluate(() => localStorage.getItem("hinto_steam_id")), "https://steamcommunity.com/id/ana/");

    for (const [a, text] of [
      [{ status: 403, body: { error: "profile_private" } }, "Profile appears private. Set Steam → Privacy Settings → Game details: Public."],
      [{ status: 404, body: { error: "steam_id_not_found" } }, "Couldn't resolve Steam ID or vanity name."],
      [
        { status: 503, body: { error: "Steam account lookups are not set up on this service: its operator has not configured a Steam Web API key." } },
        "Scanning a Steam account isn't available right now. Scan your installed games instead.",
      ],
    ]) {
      answer = a;
      await scan.click();
      await until(async () => (await page.locator(".lib-error").count()) === 1 && (await page.locator(".lib-error").innerText()) === text, text);
      assert.equal((await cards(page)).length, 2, "a failed scan leaves the grid");
    }
    await screenshot(page, "library-private");

    answer = { body: { appids: [1086940] } };
    await scan.click();
    await until(async () => (await cards(page)).join() === "Baldur's Gate 3", "the new result");
    assert.equal(await page.locator(".lib-error").count(), 0);

    // Reopening starts again: no result, the stored text in the field.
    await page.getByRole("button", { name: "← Settings" }).click();
    await page.getByRole("button", { name: "Open library →" }).click();
    assert.equal(await page.locator(".lib-empty").innerText(), "No scan yet.");
    assert.equal(await field.inputValue(), "https://steamcommunity.com/id/ana/");
    await c.context.close();
  });

  it("shows German texts", async () => {
    const c = await open({
      prefs: { hinto_lang: "de" },
      locale: "de-DE",
      names: { settings: "Einstellungen", open: "Bibliothek öffnen →" },
    });
    await c.plan({ ids: ["1145360"] });
    await c.page.locator(".lib-scan-local").click();
    await until(async () => (await cards(c.page)).length === 1, "one card");
    await screenshot(c.page, "library-de");
    const text = await c.page.locator(".library").innerText();
    assert.ok(text.includes("Installierte Spiele scannen"), text);
    assert.ok(text.includes("← Einstellungen"), text);
    await c.context.close();
  });
});
