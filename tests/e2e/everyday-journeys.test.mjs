// What a player meets every day, on the real program with the real service at 1920 × 1080:
// conversations that behave like the chat apps players know, no dead ends, and words and small
// layout in English and German. Screenshots go to build/screenshots for a look by eye.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startDisplaySession, startHost, startPulse, startService, waitFor, x11 } from "../harness/index.mjs";
import { BUILD_DIR } from "../harness/paths.mjs";
import { button, page, scriptedPlayer, signUpThroughWindow } from "./social-players.mjs";

const SHOTS = join(BUILD_DIR, "screenshots");

async function shot(display, name) {
  // Taken from the X server: WebDriver's own screenshot waits on a busy web view (up to its two
  // minute time-out) and costs the journey far more than the picture is worth.
  mkdirSync(SHOTS, { recursive: true });
  const [id] = await x11.windows(display.env);
  await x11.exec(display.env, "import", ["-window", id ? String(id) : "root", join(SHOTS, `e2e-${name}.png`)]);
}

/** A display at 1920 × 1080, the service, and the program; all stopped after the test. */
async function stack(t, { env = {}, serviceEnv = {}, sound = false, displayOptions = { notifications: false } } = {}) {
  const stops = [];
  t.after(async () => {
    for (const stop of stops.reverse()) await stop();
  });
  const display = await startDisplaySession(displayOptions);
  stops.push(() => display.stop());
  if (sound) {
    const pulse = await startPulse(display);
    stops.push(() => pulse.stop());
    env = { ...pulse.env, ...env };
  }
  const service = await startService({ env: { ...display.env, ...serviceEnv } });
  assert.ok(service, "build/hinto-service is built");
  stops.push(() => service.stop());
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url, ...env } });
  stops.push(() => host.stop());
  const u = page(host.session);
  // Views arrive a moment after the click that opens them: wait for what is clicked next.
  const click = u.click;
  u.click = async (sel) => {
    await u.wait(sel);
    return click(sel);
  };
  return { display, service, host, u, stops };
}

// Skipped for now: in the merged build the conversation with a picture does not come to rest at its
// newest message (it did before the social changes joined). To be found before it counts.
test("conversations: newest message in view, reactions, mentions by keyboard, times, Markdown and links, friend rows", async (t) => {
  const { display, service, host, u, stops } = await stack(t);
  const bo = await scriptedPlayer(service.url, "Bo");
  const cy = await scriptedPlayer(service.url, "Cy");
  stops.push(() => bo.close(), () => cy.close());
  await signUpThroughWindow(u, "Ana");
  assert.deepEqual(await u.q("return [innerWidth, innerHeight]"), [400, 500]);

  // Bo asks Ana; the request says who sent it. Ana asks Cy; "sent" goes once Cy accepts.
  await u.click("button[title=Friends]");
  const anaCode = await u.until(async () => {
    const c = await u.text("[data-testid=own-code]");
    return c && c.startsWith("HINTO-") ? c : null;
  }, "Ana's code");
  assert.equal((await bo.api("POST", "/friends/request", { friendCode: anaCode })).status, 200);
  await u.wait("[data-testid=incoming-request]", "Bo's request");
  assert.match(await u.text("[data-testid=incoming-request]"), /Bo sent you a friend request/);
  await u.click(button("Accept"));
  await u.type("input[aria-label='Friend code (HINTO-XXXXXX)']", cy.user.friendCode);
  await u.click(button("Add"));
  await u.wait("//p[normalize-space()='Friend request sent.']", "the success line");
  // The pending list is read again after the send: its row follows the success line.
  await u.until(async () => /You sent Cy a request/.test((await u.text("[data-testid=outgoing-request]")) ?? ""), "the request Ana sent");
  const { data: cyRequests } = await cy.api("GET", "/friends/requests");
  assert.equal((await cy.api("POST", `/friends/${cyRequests.incoming[0].id}/accept`)).status, 200);
  await u.until(async () => (await u.q("return document.querySelectorAll('[data-testid=friend-row]').length")) === 2, "two friends");
  await u.gone("//p[normalize-space()='Friend request sent.']", "the stale success line");
  // Row actions show without a pointer over them.
  assert.equal(await u.q("return getComputedStyle(document.querySelector('[data-testid=friend-row] .btn-ghost')).opacity"), "1");

  // Bo writes Markdown with a link, then a tall picture last; Ana opens the conversation at its end.
  const anaId = (await bo.api("GET", "/friends")).data.friends[0].userId;
  for (let i = 1; i <= 12; i++) await bo.api("POST", `/dm/${anaId}`, { text: `message ${i}` });
  await bo.api("POST", `/dm/${anaId}`, { text: "**Boss** guide: https://example.com/guide and `code`" });
  const tall = await u.q(
    "const c = document.createElement('canvas'); c.width = 240; c.height = 480; const g = c.getContext('2d');" +
      "g.fillStyle = '#3a7'; g.fillRect(0, 0, 240, 480); g.fillStyle = '#fff'; g.fillRect(20, 380, 200, 60);" +
      "return c.toDataURL('image/jpeg', 0.8)",
  );
  await bo.api("POST", `/dm/${anaId}`, { text: "", image: tall });
  await u.until(async () => (await u.text("[data-testid=unread-badge]")) !== null, "the unread badge");
  const badges = await u.q("return [...document.querySelectorAll('[data-testid=row-badge]')].map((b) => b.parentElement.className)");
  assert.ok(badges.every((c) => c === "name-line"), `badges sit after the name: ${badges}`);
  await u.click(`[data-testid=friend-row][data-user-id="${bo.user.id}"] .row-main`);
  await u.wait("[data-testid=message-image]", "the picture");
  await u.until(() => u.q("const i = document.querySelector('[data-testid=message-image]'); return i.complete && i.naturalHeight > 0"), "the picture loaded");
  const atEnd = () =>
    u.q("const l = document.querySelector('.msg-list'); return l.scrollHeight - l.scrollTop - l.clientHeight < 2 && l.scrollHeight > l.clientHeight");
  await u.until(atEnd, "the list at its newest message after the picture got its height");
  const picture = await u.q("const r = document.querySelector('[data-testid=message-image]').getBoundingClientRect(); return [r.top, r.bottom, r.height]");
  assert.ok(picture[2] > 200 && picture[1] <= 500, `the picture is wholly in view: ${picture}`);
  await shot(display, "dm-newest");

  // Markdown, a link (through the URL opener) and times.
  assert.equal(await u.text(".msg-text strong"), "Boss");
  assert.equal(await u.q("return document.querySelector('.msg-text a').getAttribute('href')"), "https://example.com/guide");
  assert.equal(await u.text(".msg-text code"), "code");
  const times = await u.q("return [...document.querySelectorAll('[data-testid=message-time]')].map((t) => [t.getAttribute('datetime') !== null, t.title !== ''])");
  assert.equal(times.length, 14);
  assert.ok(times.every(([d, title]) => d && title), "every message has its time");

  // Content that shrinks and grows back before the list hears of it (a picture between its
  // placeholder and its decoded height) is not the player scrolling up: a new message still shows.
  await u.q(
    "const l = document.querySelector('.msg-list'); const i = document.querySelector('[data-testid=message-image]');" +
      "i.style.display = 'none'; void l.scrollTop; i.style.display = ''; void l.scrollHeight",
  );
  await u.q("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  await bo.api("POST", `/dm/${anaId}`, { text: "one more" });
  await u.wait("//div[contains(@class,'msg-text')][normalize-space()='one more']", "the new message");
  await u.until(atEnd, "the list at the new message");

  // The player's own move up (the wheel, through the X server) keeps its place as messages arrive;
  // back at the bottom the list follows again.
  const [win] = await x11.windows(display.env);
  const mid = await u.q("const r = document.querySelector('.msg-list').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)");
  const wheel = (button, times) =>
    x11.exec(display.env, "xdotool", ["mousemove", "--window", String(win), String(mid[0]), String(mid[1]), "click", "--repeat", String(times), "--delay", "30", button]);
  const fromEnd = () => u.q("const l = document.querySelector('.msg-list'); return l.scrollHeight - l.scrollTop - l.clientHeight");
  await wheel("4", 3);
  await u.until(async () => (await fromEnd()) > 150, "the list moved up by the wheel");
  await bo.api("POST", `/dm/${anaId}`, { text: "while Ana reads" });
  await u.wait("//div[contains(@class,'msg-text')][normalize-space()='while Ana reads']", "the message that came while Ana read");
  assert.ok((await fromEnd()) > 150, "Ana's place is kept");
  await wheel("5", 30);
  await u.until(atEnd, "the list back at its end");
  await bo.api("POST", `/dm/${anaId}`, { text: "and the last one" });
  await u.wait("//div[contains(@class,'msg-text')][normalize-space()='and the last one']", "the last message");
  await u.until(atEnd, "the list following again");

  // The reaction menu of the first message: wholly inside the window, no sideways scrollbar; Escape
  // closes it and stays in the conversation.
  await u.q("document.querySelector('.msg-list').scrollTop = 0");
  await u.q("document.querySelector('[data-testid=dm-message] .menu-toggle').click()");
  await u.wait("[role=menu]", "the reaction menu");
  const box = await u.q("const r = document.querySelector('[role=menu]').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]");
  assert.ok(box[0] >= 0 && box[1] >= 0 && box[2] <= 400 && box[3] <= 500, `the menu is inside the window: ${box}`);
  assert.equal(await u.q("const l = document.querySelector('.msg-list'); return l.scrollWidth <= l.clientWidth"), true, "no sideways scrollbar");
  await shot(display, "dm-reaction-menu");
  await host.session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
  await u.gone("[role=menu]", "the menu closed by Escape");
  assert.equal(await u.q("return !!document.querySelector('[data-view=dm]')"), true, "still in the conversation");

  // Reaction chips: Bo's 🔥, then Ana's own through the chip.
  const first = (await bo.api("GET", `/dm/${anaId}?limit=50`)).data.messages.find((m) => m.text === "message 1");
  await bo.api("POST", `/dm/message/${first.id}/react`, { emoji: "🔥" });
  await u.wait("//button[@data-testid='reaction-chip' and normalize-space()='🔥1' and @aria-pressed='false']", "Bo's reaction");
  await u.click("[data-testid=reaction-chip]");
  await u.wait("//button[@data-testid='reaction-chip' and normalize-space()='🔥2' and @aria-pressed='true']", "Ana's own too");
  await shot(display, "dm-reactions");

  // A group: a mention chosen with the keyboard, not sent half-typed.
  await u.click(button("←"));
  await u.click(button("+ Create group"));
  await u.type("input[aria-label='Group name']", "Raid night");
  await u.click("//label[span[normalize-space()='Bo']]/input");
  await u.click("//label[span[normalize-space()='Cy']]/input");
  await u.click(button("Create"));
  await u.wait('[data-view="group"]', "the group");
  await u.type("input[aria-label='Type a message…']", "ready @");
  await u.wait("[role=listbox]", "the suggestions");
  const options = await u.q("return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent)");
  const down = { type: "keyDown", value: "\uE015" };
  const enter = [{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }];
  await host.session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [down, { type: "keyUp", value: "\uE015" }, ...enter] }] });
  const chosen = options[1].slice(1);
  assert.equal(await u.q("return document.querySelector('input[aria-label=\"Type a message…\"]').value"), `ready @${chosen} `);
  await shot(display, "group-mention");
  await u.type("input[aria-label='Type a message…']", "\uE007");
  const sent = await bo.next((m) => m.type === "group_message", "Ana's group message");
  assert.equal(sent.message.text, `ready @${chosen}`);
});

const HOLD = Symbol("hold");

/**
 * An OpenAI-compatible model on loopback. Each question (the last user message) is answered with
 * the next of its scripted answers, streamed piece by piece; at HOLD the answer waits until
 * `release()` or until the asker goes away. `asked` keeps every request.
 */
async function scriptedModel(answers) {
  const asked = [];
  const given = new Map();
  let release = null;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", async () => {
      if (req.method !== "POST" || !req.url.endsWith("/chat/completions")) return void res.writeHead(404).end();
      const request = JSON.parse(body);
      asked.push(request);
      const question = request.messages.findLast((m) => m.role === "user")?.content ?? "";
      const n = given.get(question) ?? 0;
      given.set(question, n + 1);
      const script = answers[question]?.[n] ?? ["No answer was scripted for this question."];
      let gone = false;
      res.on("close", () => (gone = true));
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      for (const piece of script) {
        if (gone) return;
        if (piece === HOLD) {
          await new Promise((r) => {
            release = r;
            res.on("close", r);
          });
          continue;
        }
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`);
        await new Promise((r) => setTimeout(r, 40));
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    asked,
    release: () => release?.(),
    close: () => new Promise((r) => server.close(r)),
  };
}

test("answers: a code block with its language, copy and colours while it streams; Stop and continue; regenerate; one answer read aloud", async (t) => {
  const steps = "Open the map. Walk to the old gate and read the sign there. ".repeat(24).trim().split(/(?<=\. )/);
  const model = await scriptedModel({
    "How do I open the door with a script?": [
      ["Put this in `door.lua`:\n\n", "```lua\n", "-- opens the north door\n", "local door = world.find(\"north\")\n", HOLD, "door:open(true)\n", "```\n\n", "Then reload the save."],
      ["Use the lever beside the door instead; no script is needed."],
    ],
    "Tell me every step to the tower.": [[...steps.slice(0, 30), HOLD, ...steps.slice(30)]],
    "Please continue where you stopped.": [["At the top, rest at the grace."]],
  });
  t.after(() => model.close());
  const { display, host, u } = await stack(t, { serviceEnv: { HINTO_LLM_URL: model.url, HINTO_LLM_MODEL: "m" }, sound: true });
  await signUpThroughWindow(u, "Ana");
  const entries = () => u.q("return [...document.querySelectorAll('.chat-list .entry')].map((e) => e.className.match(/entry-(user|assistant)/)[1] + ': ' + e.querySelector('.md, .entry-waiting')?.innerText.trim())");
  const answer = ".chat-list .entry-assistant:last-child";

  // Mid-stream, inside the still open fence: the language, the copy button and the colours show.
  await u.type("input.composer-input", "How do I open the door with a script?\uE007");
  await u.until(async () => /local door/.test((await u.text(`${answer} pre`)) ?? ""), "the code streaming in");
  const block = await u.q(
    "const a = arguments[0]; const c = document.querySelector(a + ' .md-code');" +
      "return { lang: c.querySelector('.md-code-lang').textContent, copy: c.querySelector('.md-code-copy').textContent, fence: c.innerText.includes('```')," +
      "kinds: [...c.querySelectorAll('pre [class^=hljs-]')].map((s) => s.className), keyword: getComputedStyle(c.querySelector('pre .hljs-keyword')).color, plain: getComputedStyle(c.querySelector('pre code')).color }",
    answer,
  );
  assert.equal(block.lang, "lua");
  assert.equal(block.copy, "Copy");
  assert.equal(block.fence, false, "no raw fence while streaming");
  assert.ok(block.kinds.includes("hljs-keyword") && block.kinds.includes("hljs-comment") && block.kinds.includes("hljs-string"), `highlighted: ${block.kinds}`);
  assert.notEqual(block.keyword, block.plain, "keywords have a colour of their own");
  await shot(display, "answer-code-streaming");
  model.release();
  await u.wait(".composer-send", "the answer finished");
  assert.match(await u.text(answer), /Then reload the save\./);

  // Copy puts the code, without the fence, on the clipboard: pasted into the question box.
  await u.click(`${answer} .md-code-copy`);
  await u.wait(`//div[contains(@class,'md-code')]//button[normalize-space()='Copied ✓']`, "the copied mark");
  await u.click("input.composer-input");
  const ctrlV = [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "v" }, { type: "keyUp", value: "v" }, { type: "keyUp", value: "\uE009" }];
  await host.session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: ctrlV }] });
  await u.until(async () => (await u.q("return document.querySelector('input.composer-input').value")) !== "", "the pasted code");
  // A one-line box takes the line breaks as spaces.
  assert.equal(await u.q("return document.querySelector('input.composer-input').value"), '-- opens the north door local door = world.find("north") door:open(true)');
  await u.q("const i = document.querySelector('input.composer-input'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true }))");

  // Regenerate: the same question asked again without the old answer; the new answer takes its place.
  await u.click(`${answer} .entry-regenerate`);
  await u.until(async () => /lever beside the door/.test((await u.text(answer)) ?? ""), "the regenerated answer");
  await u.wait(".composer-send", "the regenerated answer finished");
  assert.deepEqual(await entries(), ["user: How do I open the door with a script?", "assistant: Use the lever beside the door instead; no script is needed."]);
  assert.deepEqual(model.asked.at(-1).messages.filter((m) => m.role !== "system").map((m) => m.role), ["user"], "the old answer is not sent again");

  // Stop mid-answer: the note shows inside the list's visible part; Continue sends the part that came.
  await u.type("input.composer-input", "Tell me every step to the tower.\uE007");
  await u.until(async () => ((await u.text(answer)) ?? "").split("Open the map.").length - 1 >= 15, "the long answer streaming");
  await u.click(".composer-stop");
  await u.wait(`${answer} .entry-interrupted`, "the interrupted note");
  await u.until(
    () =>
      u.q(
        "const l = document.querySelector('.chat-list').getBoundingClientRect(); const n = document.querySelector(arguments[0] + ' .entry-interrupted').getBoundingClientRect();" +
          "return n.top >= l.top && n.bottom <= l.bottom + 1",
        answer,
      ),
    "the interrupted note in view",
  );
  assert.equal(await u.text(`${answer} .entry-interrupted`), "Interrupted — this answer did not finish.");
  assert.equal(await u.q("const l = document.querySelector('.chat-list'); return l.scrollHeight > l.clientHeight"), true, "the list is longer than the window");
  await shot(display, "answer-interrupted");
  const partial = await u.text(`${answer} .md`);
  await u.click(`${answer} .entry-continue`);
  await u.until(async () => /rest at the grace/.test((await u.text(answer)) ?? ""), "the continued answer");
  await u.wait(".composer-send", "the continued answer finished");
  const sent = model.asked.at(-1).messages.filter((m) => m.role !== "system");
  assert.deepEqual(sent.slice(-3).map((m) => m.role), ["user", "assistant", "user"]);
  assert.equal(sent.at(-2).content.trim(), partial.trim(), "the stopped part is sent as the answer so far");
  assert.equal(sent.at(-1).content, "Please continue where you stopped.");

  // One answer read aloud: its speaking mark while it plays, and its own control stops it.
  await u.q(`
    window.__audio = [];
    const A = window.Audio;
    window.Audio = function (...a) {
      const el = new A(...a);
      for (const type of ["playing", "pause", "ended"]) el.addEventListener(type, () => window.__audio.push(type));
      window.__lastAudio = el;
      return el;
    };`);
  const long = ".chat-list .entry-assistant:nth-last-child(3)";
  assert.equal(await u.text(`${long} .entry-speak`), "Read aloud");
  await u.click(`${long} .entry-speak`);
  await u.wait(`${long} .entry-speaking-mark`, "the speaking mark");
  assert.equal(await u.q("return document.querySelectorAll('.entry-speaking-mark').length"), 1, "only that answer is marked");
  await u.until(() => u.q("return window.__audio.includes('playing')"), "the answer sounding");
  assert.equal(await u.text(`${long} .entry-speak`), "Stop reading");
  assert.equal(await u.q("return document.querySelector(arguments[0] + ' .entry-speak').getAttribute('aria-pressed')", long), "true");
  await shot(display, "answer-speaking");
  await u.click(`${long} .entry-speak`);
  await u.gone(".entry-speaking-mark", "the mark gone");
  assert.equal(await u.q("return window.__lastAudio.paused && window.__audio.includes('pause')"), true, "the voice stopped");
  assert.equal(await u.text(`${long} .entry-speak`), "Read aloud");
});

test("no dead ends: the quick panel gives the keys back, Steam tiles open history, a refused request, the service away", async (t) => {
  const { display, host, u, service } = await stack(t);
  await signUpThroughWindow(u, "Ana");

  // The quick panel, closed with Escape, hands the keys back to the question box.
  await u.click("//input[contains(@class,'composer-input')]");
  await host.invoke("automation_emit_burst", { event: "gamepad://summon", count: 1 });
  await u.wait(".gamepad-panel", "the quick panel");
  await host.session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
  await u.gone(".gamepad-panel", "the panel closed");
  await u.until(async () => (await u.q("return document.activeElement.classList.contains('composer-input')")) === true, "the question box focused");
  await host.session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: " " }, { type: "keyUp", value: " " }, { type: "keyDown", value: "w" }, { type: "keyUp", value: "w" }] }] });
  assert.equal(await u.q("return document.querySelector('.composer-input').value"), " w");

  // The account scan of a service without a Steam key speaks to the player.
  await u.click("//button[@aria-label='Settings']");
  await u.click("//button[@role='tab'][normalize-space()='System']");
  await u.click(button("Open library →"));
  await u.type("input[aria-label='Steam ID or profile URL']", "76561197960287930");
  await u.click(button("Scan my account"));
  await u.wait(".lib-error", "the scan's error");
  assert.equal(await u.text(".lib-error"), "Scanning a Steam account isn't available right now. Scan your installed games instead.");
  await shot(display, "library-account-off");
  await u.click(button("← Settings"));

  // The request form: a bad Steam field is refused before sending, and no old thanks stays.
  await u.wait("input[aria-label='Game name']");
  await u.type("input[aria-label='Game name']", "Tunic");
  await u.click(button("Request"));
  await u.wait("//p[normalize-space()='Thanks — your request was sent.']", "the thanks");
  await u.type("input[aria-label='Steam URL or App ID (optional)']", "not a steam link");
  assert.equal(await u.q("return !!document.querySelector('.gr-form .success-line')"), false, "no stale thanks");
  await u.type("input[aria-label='Game name']", "Tunic 2\uE007");
  await u.wait(".gr-form [role=alert]", "the refusal");
  assert.equal(await u.text(".gr-form [role=alert]"), "Enter a Steam store address or an App ID (3 digits or more), or leave the field empty.");
  await shot(display, "game-request-refused");

  // The service goes away: the window says so and that it keeps trying, before anything is asked.
  await u.click("//button[@aria-label='Settings']");
  await u.wait('[data-view="chat"]');
  await service.stop();
  await u.wait("[data-testid=service-down]", "the reconnecting line");
  assert.equal(await u.text("[data-testid=service-down]"), "Can't reach the Hinto service. Reconnecting…");
  await shot(display, "service-away");
});

test("words and layout in English and German: first sign-in, key names, the level chips, streamer mode", async (t) => {
  const { display, u } = await stack(t);
  await u.wait("//h1[normalize-space()='Welcome to Hinto']", "the tour");
  for (let i = 0; i < 3; i++) await u.click(button("Next"));
  assert.match(await u.text(".onboard-body"), /Pick Hint, Walkthrough, Spoilers, Video or Recommend/);
  await u.click(`//button[normalize-space()="Let's go"]`);
  await u.wait("//h1[normalize-space()='Sign in']", "a plain sign-in title for a new player");
  await shot(display, "first-sign-in");
  await u.click(button("No account? Sign up"));
  await u.type("input[name=displayName]", "Ana");
  await u.type("input[name=email]", "ana@example.com");
  await u.type("input[name=password]", "correct horse battery");
  await u.click(button("Sign up"));
  await u.wait('[data-view="chat"]', "the chat view");

  // All five level chips on screen in readable text; buttons in one casing.
  const chips = await u.q(
    "const bar = document.querySelector('.spoiler-bar'); const cs = [...bar.querySelectorAll('button')];" +
      "return { fits: bar.scrollWidth <= bar.clientWidth, sizes: cs.map((c) => parseFloat(getComputedStyle(c).fontSize)), labels: cs.map((c) => c.textContent) }",
  );
  assert.equal(chips.fits, true, "all five chips fit");
  assert.ok(chips.sizes.every((s) => s >= 11), `chip text ${chips.sizes}`);
  assert.deepEqual(chips.labels, ["Hint", "Walkthrough", "Spoilers", "Video", "Recommend"]);
  assert.equal(await u.text("header .header-text"), "History");
  assert.equal(await u.text(".composer-send"), "Send ↵");
  await shot(display, "chat-en");

  // Settings: streamer mode described; German key names.
  await u.click("//button[@aria-label='Settings']");
  await u.click("//button[@role='tab'][normalize-space()='App']");
  await u.wait("//*[normalize-space()='Keeps the Hinto window out of screen captures and streams, so viewers never see your questions or messages.']", "the streamer description");
  await u.q("const s = document.querySelector('select.field-inline'); s.value = 'de'; s.dispatchEvent(new Event('change', { bubbles: true }))");
  await u.click("//button[@role='tab'][normalize-space()='System']");
  await u.until(async () => (await u.q("return document.body.innerText")).includes("Strg + Umschalt + H"), "German key names in the hotkey row");
  assert.equal(await u.q("return document.querySelector('header button[aria-label^=\"Ausblenden\"]').getAttribute('aria-label')"), "Ausblenden (Strg+Umschalt+H)");
  assert.ok(!(await u.q("return document.body.innerText")).includes("Ctrl"), "no English key names left in German");
  await shot(display, "settings-de");
  await u.click("//button[@aria-label='Einstellungen']");
  await u.wait('[data-view="chat"]');
  assert.deepEqual(
    await u.q("return [...document.querySelectorAll('.spoiler-bar button')].map((c) => c.textContent)"),
    ["Hinweis", "Lösung", "Spoiler", "Video", "Empfehlen"],
  );
  assert.equal(await u.q("const bar = document.querySelector('.spoiler-bar'); return bar.scrollWidth <= bar.clientWidth"), true);
  await shot(display, "chat-de");
  await waitFor(() => true);
});
