// Answers beyond text on the real program and the real reference service: a spoken answer
// (three sentences, three clips from the service's espeak-ng voice, played in order, then stopped
// mid-answer), the HUD reader on a HUD drawn on the X root, and a video answer embedded in the chat.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { spawnSync, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO, spawnWindowsGame, startDisplaySession, startService, startHost, waitFor, x11 } from "../harness/index.mjs";

/** OpenAI-compatible streaming chat completions on 127.0.0.1; each answer is streamed piece by piece. */
async function fakeProvider(pieces, gapMs = 150) {
  const asked = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      if (req.method !== "POST" || !req.url.endsWith("/chat/completions")) return void res.writeHead(404).end();
      asked.push(JSON.parse(body));
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      for (const p of pieces) {
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: p } }] })}\n\n`);
        await new Promise((r) => setTimeout(r, gapMs));
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, asked, close: () => new Promise((r) => server.close(r)) };
}

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Signs a player up on the service, hands the token to the host and opens the chat view. */
async function openChat(host, service, prefs = {}) {
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: "correct horse battery", displayName: "Ana" }),
  });
  assert.equal(signup.status, 200, await signup.clone().text());
  const { token } = await signup.json();
  const { session } = host;
  await host.invoke("secret.set", { name: "hinto_token", value: token });
  await session.execute(
    "localStorage.setItem('hinto_onboarding_completed', 'true'); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)",
    [prefs],
  );
  await session.cmd("POST", "/refresh", {});
  const q = (script, ...args) => session.execute(script, args);
  const find = async (css) => (await session.cmd("POST", "/element", { using: "css selector", value: css }))[W3C_ELEMENT];
  const u = {
    q,
    click: async (css) => session.cmd("POST", `/element/${await find(css)}/click`, {}),
    type: async (css, text) => session.cmd("POST", `/element/${await find(css)}/value`, { text }),
    text: (css) => q("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css),
    wait: (fn, what, timeout = 60000) => waitFor(fn, { timeout, what }),
  };
  await u.wait(() => q("return !!document.querySelector('.composer-input')"), "the chat view");
  // Records what the page sends to the service and what its audio elements do, without changing either.
  await q(`
    window.__seen = { requests: [], audio: [] };
    const f = window.fetch;
    window.fetch = (url, init) => {
      const path = new URL(String(url)).pathname;
      if (path === "/tts" || path === "/chat" || path === "/video-search" || path === "/extract-hud")
        window.__seen.requests.push({ path, body: JSON.parse(init.body) });
      return f(url, init);
    };
    const A = window.Audio;
    let n = 0;
    window.Audio = function (...a) {
      const el = new A(...a);
      const id = ++n;
      for (const type of ["playing", "ended", "pause", "error"])
        el.addEventListener(type, () => window.__seen.audio.push({ id, type, volume: el.volume, t: el.currentTime }));
      window.__lastAudio = el;
      return el;
    };
  `);
  return u;
}

const seen = (u) => u.q("return window.__seen");

/** Saves what the window shows, as the X server draws it, for a look by eye. (WebDriver's own
 * screenshot can hang while an embedded frame's load is still failing.) */
async function shot(display, name) {
  const dir = join(REPO, "build", "screenshots");
  mkdirSync(dir, { recursive: true });
  const [id] = await x11.windows(display.env);
  await x11.exec(display.env, "import", ["-window", id ? String(id) : "root", join(dir, `${name}.png`)]);
}

test("a spoken answer: three sentences, three clips in order, and read-aloud switched off mid-answer", async () => {
  const display = await startDisplaySession({ notifications: false });
  const provider = await fakeProvider(["Go to the ", "gate. Then climb the tower ", "stairs to the top! Finally rest at", " the grace"]);
  let service = null;
  let host = null;
  try {
    service = await startService({ env: { ...display.env, HINTO_LLM_URL: provider.url, HINTO_LLM_MODEL: "m" } });
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = await openChat(host, service, { hinto_tts: "true", hinto_tts_volume: "0.35" });

    await u.type(".composer-input", "How do I get up there?\uE007");
    await u.wait(async () => (await seen(u)).audio.filter((e) => e.type === "ended").length === 3, "three clips played to the end");
    const s = await seen(u);
    assert.deepEqual(
      s.requests.filter((r) => r.path === "/tts").map((r) => r.body),
      [
        { text: "Go to the gate.", lang: "en" },
        { text: "Then climb the tower stairs to the top!", lang: "en" },
        { text: "Finally rest at the grace", lang: "en" },
      ],
    );
    // Each clip starts only after the one before has ended, in sentence order, at the chosen volume.
    assert.deepEqual(
      s.audio.filter((e) => e.type === "playing" || e.type === "ended").map((e) => `${e.type} ${e.id}`),
      ["playing 1", "ended 1", "playing 2", "ended 2", "playing 3", "ended 3"],
    );
    // The element keeps its volume as a 32-bit float.
    assert.ok(s.audio.every((e) => Math.abs(e.volume - 0.35) < 1e-6), JSON.stringify(s.audio));
    // The flag answering stays set until the answer has been spoken: only then is the usage refreshed.
    await u.wait(() => u.q("return performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/me')).length >= 2"), "usage refresh");

    // A second answer: once its first clip plays, read-aloud is switched off in the settings.
    await u.q("window.__seen.audio = []; window.__seen.requests = []");
    const meCalls = () => u.q("return performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/me')).length");
    const meAtAsk = await meCalls();
    await u.type(".composer-input", "And after that?\uE007");
    await u.wait(async () => (await seen(u)).audio.some((e) => e.type === "playing"), "the first clip of the second answer");
    await u.click("[aria-label='Settings']");
    await u.wait(() => u.q("return !!document.querySelector('[data-view=settings]')"), "the settings");
    await u.wait(async () => {
      await u.q("const t = [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === 'App'); t && t.click()");
      return u.q("return document.querySelector('.settings-body').dataset.tab === 'app'");
    }, "the app tab");
    // Leaving the chat already stops the sentence being spoken (the next one may start); switching
    // read-aloud off stops whatever plays and skips the rest.
    await u.q(
      "[...document.querySelectorAll('.settings-row')].find((r) => r.textContent.startsWith('Read replies aloud')).querySelector('[role=switch]').click()",
    );
    const playedAtSwitch = (await seen(u)).audio.filter((e) => e.type === "playing").length;
    await u.wait(async () => (await seen(u)).audio.some((e) => e.type === "pause"), "the clip paused");
    await shot(display, "answers-settings-app-en");
    assert.equal(await u.q("return window.__lastAudio.paused && window.__lastAudio.currentTime === 0"), true, "stopped and rewound");
    assert.equal(await u.q("return localStorage.getItem('hinto_tts')"), "false");
    // The rest of the answer is skipped: once the question is over (usage refreshed), nothing else played.
    await u.wait(async () => (await meCalls()) > meAtAsk, "the second question to end");
    const after = await seen(u);
    assert.equal(after.audio.filter((e) => e.type === "playing").length, playedAtSwitch, JSON.stringify(after.audio));
  } finally {
    await host?.stop();
    await service?.stop();
    await provider.close();
    await display.stop();
  }
});

test("the HUD reader on a HUD drawn on the screen: the Playing bar and `hud` in the /chat request", async () => {
  const dir = mkdtempSync(join(tmpdir(), "hinto-hud-"));
  const id = process.pid;
  const game = { name: "Elden Ring", slug: "elden-ring", exe: `eldenring${id}.exe` };
  const catalogue = join(dir, "games.json");
  writeFileSync(catalogue, JSON.stringify({ games: [game] }));
  const display = await startDisplaySession({ screen: "2560x1440x24", notifications: false });
  const provider = await fakeProvider(["Head ", "north."]);
  let service = null;
  let host = null;
  let child = null;
  try {
    // The game's HUD, drawn on the root window; its top row runs under the overlay's top-right place.
    const hudImage = join(dir, "hud.png");
    execFileSync("convert", [
      "-size", "2560x1440", "gradient:#2b3a2f-#0d1117",
      "-font", "DejaVu-Sans-Bold", "-pointsize", "48", "-fill", "white", "-annotate", "+60+120", "Lv 12",
      "-font", "DejaVu-Sans", "-pointsize", "44", "-fill", "#e8e0c8", "-annotate", "+1000+90", "Location: Stormveil",
      "-pointsize", "40", "-fill", "#f0e6b0", "-annotate", "+60+1350", "Quest: Find the Grafted Scion",
      hudImage,
    ]);
    // ImageMagick's display sets the root background and then exits with status 1 by design.
    spawnSync("display", ["-window", "root", hudImage], { env: display.env });

    service = await startService({
      env: { ...display.env, HINTO_LLM_URL: provider.url, HINTO_LLM_MODEL: "m", HINTO_CATALOGUE: catalogue },
    });
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = await openChat(host, service, { hinto_hud: "true" });
    child = spawnWindowsGame(`C:\\Games\\${game.exe}`);
    await u.wait(() => u.text(".playing-name").then((n) => n === "Elden Ring"), "the detected game", 30000);
    assert.equal(await u.text(".playing-level"), null, "nothing read before a question");
    // The overlay stays at its top-right place, on the HUD's top row: the host blacks its own window
    // out of the shot, so none of its text joins the HUD's lines.
    const frame = async () => ({ ...(await host.invoke("window.outer_position")), ...(await host.invoke("window.outer_size")) });
    await u.wait(async () => {
      const f = await frame();
      return f.y < 90 && f.y + f.height > 90 && f.x > 1500;
    }, "the overlay at the top right, across the HUD's top row", 10000);

    await u.type(".composer-input", "Where next?\uE007");
    await u.wait(() => u.text(".playing-level").then((t) => t === "· Lv 12"), "the level in the bar");
    assert.equal(await u.text(".playing-location"), "· Stormveil");
    await shot(display, "answers-hud-bar-en");
    await u.wait(async () => (await seen(u)).requests.some((r) => r.path === "/chat"), "the question");
    const s = await seen(u);
    const chat = s.requests.find((r) => r.path === "/chat").body;
    assert.deepEqual(chat.hud, { level: 12, location: "Stormveil", quest: "Find the Grafted Scion" });
    assert.equal(chat.gameContext, "Elden Ring");
    const hudCall = s.requests.find((r) => r.path === "/extract-hud").body;
    assert.match(hudCall.image, /^data:image\/jpeg;base64,/);
    assert.match(JSON.stringify(provider.asked[0].messages), /Stormveil/);

    // Switching the reader off clears the bar at once.
    await u.q("localStorage.setItem('hinto_settings_tab', 'app')");
    await u.click("[aria-label='Settings']");
    await u.wait(() => u.q("return !!document.querySelector('[data-view=settings]')"), "the settings");
    await u.q(
      "[...document.querySelectorAll('.settings-row')].find((r) => r.textContent.startsWith('HUD reader')).querySelector('[role=switch]').click()",
    );
    await u.wait(() => u.text(".playing-level").then((t) => t === null), "the level gone");
    assert.equal(await u.text(".playing-location"), null);
  } finally {
    child?.kill("SIGKILL");
    await host?.stop();
    await service?.stop();
    await provider.close();
    await display.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a video answer is embedded, and a sub-frame cannot reach the host", async () => {
  const dir = mkdtempSync(join(tmpdir(), "hinto-videos-"));
  const videos = join(dir, "videos.json");
  writeFileSync(
    videos,
    JSON.stringify({ "": [], Hades: [{ id: "aaaaaaaaaa1", title: "Beat **Megaera** fast", keywords: ["megaera", "fury"] }] }),
  );
  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let host = null;
  try {
    service = await startService({ env: { ...display.env, HINTO_VIDEOS: videos } });
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = await openChat(host, service, { hinto_lang: "de", hinto_tts: "true", hinto_hud: "true", hinto_settings_tab: "app" });
    await u.click('[data-level="video"]');
    await u.type(".composer-input", "How do I beat Megaera?\uE007");
    await u.wait(() => u.q("return !!document.querySelector('.entry-video iframe')"), "the embedded player");
    const frame = await u.q(
      "const f = document.querySelector('.entry-video iframe'); return {src: f.src, title: f.title, allow: f.allow, sandbox: f.getAttribute('sandbox'), w: f.clientWidth, h: f.clientHeight, list: document.querySelector('.chat-list').clientWidth}",
    );
    assert.equal(frame.src, "https://www.youtube-nocookie.com/embed/aaaaaaaaaa1");
    assert.equal(frame.title, "YouTube video");
    assert.ok(Math.abs(frame.w / frame.h - 16 / 9) < 0.02, JSON.stringify(frame));
    assert.equal(await u.text(".entry-assistant .md strong"), "Megaera");
    await shot(display, "answers-video-de");
    await u.click("header [aria-label='Einstellungen']");
    await u.wait(() => u.q("return !!document.querySelector('[data-view=settings]')"), "the settings");
    await shot(display, "answers-settings-app-de");
    await u.click("header [aria-label='Einstellungen']");
    // Stored like an answer: the history reopens the video.
    const list = await fetch(`${service.url}/conversations`, {
      headers: { Authorization: `Bearer ${await host.invoke("secret.get", { name: "hinto_token" })}` },
    }).then((r) => r.json());
    assert.equal(list.conversations.length, 1);

    // A third-party frame in our window: no configuration, no bridge key, and the host refuses it.
    const probe = await u.q(`
      return new Promise((resolve) => {
        const f = document.createElement("iframe");
        f.setAttribute("sandbox", "allow-scripts");
        f.srcdoc = \`<script>
          const out = { config: typeof window.__HINTO_CONFIG__, handlers: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hinto) };
          const post = (m) => window.webkit.messageHandlers.hinto.postMessage(m);
          Promise.allSettled([post({ cmd: "capture_screen_silent", args: {} }), post({ cmd: "window.hide", args: {}, key: "guess" })])
            .catch((e) => [{ status: "rejected", reason: String(e) }])
            .then((r) => parent.postMessage({ ...out, results: r.map((x) => x.status) }, "*"));
        <\\/script>\`;
        addEventListener("message", (e) => resolve(e.data), { once: true });
        document.body.append(f);
      });
    `);
    assert.equal(probe.config, "undefined");
    assert.ok(!probe.results.includes("fulfilled"), JSON.stringify(probe));
    assert.equal(await host.invoke("window.is_visible"), true, "the frame could not hide the window");
  } finally {
    await host?.stop();
    await service?.stop();
    await display.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
