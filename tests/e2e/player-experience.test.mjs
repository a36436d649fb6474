// What the player meets on the real program with the real service: the wrong-password text, reading
// an earlier part of an answer while it streams, Stop keeping the partial answer on the service, and
// asking again after deleting the conversation the chat shows. The service answers through its
// OpenAI-compatible engine, pointed at a provider on loopback whose pace each step sets.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startDisplaySession, startService, startHost, waitFor, x11 } from "../harness/index.mjs";
import { button, ui } from "../harness/page.mjs";
import { BUILD_DIR } from "../harness/paths.mjs";

const SHOTS = join(BUILD_DIR, "screenshots");

const PASSWORD = "correct horse 1";

/** Keeps what the window shows under build/screenshots for a look by eye. */
async function shot(host, name) {
  const png = await host.session.cmd("GET", "/screenshot");
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `e2e-${name}.png`), Buffer.from(png, "base64"));
}

/** Streams `lines` answer lines, one every `pace` ms, until done or the service hangs up. */
async function pacedProvider() {
  const state = { lines: 3, pace: 0, asked: 0 };
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", async () => {
      state.asked++;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      let gone = false;
      res.on("close", () => (gone = true));
      for (let i = 1; i <= state.lines && !gone; i++) {
        const chunk = { choices: [{ index: 0, delta: { content: `Line ${i} of the answer.\n\n` } }] };
        res.write(`data: ${JSON.stringify(chunk)}\n\n`);
        if (state.pace) await new Promise((r) => setTimeout(r, state.pace));
      }
      if (!gone) res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, state, close: () => new Promise((r) => server.close(r)) };
}

test("wrong password, reading while streaming, Stop, the mark-up window on screen, and asking after deleting the open conversation", async (t) => {
  const display = await startDisplaySession();
  const provider = await pacedProvider();
  const stops = [() => display.stop(), () => provider.close()];
  t.after(async () => {
    for (const stop of stops.reverse()) await stop();
  });
  const service = await startService({ env: { ...display.env, HINTO_LLM_URL: provider.url, HINTO_LLM_MODEL: "test-model" } });
  assert.ok(service, "build/hinto-service is built");
  stops.push(() => service.stop());
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: PASSWORD, displayName: "Ana" }),
  });
  assert.equal(signup.status, 200);
  const { token } = await signup.json();
  const api = (path, method = "GET") =>
    fetch(`${service.url}${path}`, { method, headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());

  const host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
  stops.push(() => host.stop());
  const u = ui(host.session);
  const q = u.q;
  await u.wait(button("Skip"), "the tour");
  await u.click(button("Skip"));

  await t.test("a wrong password says so, not that a session expired", async () => {
    await u.fill("//input[@name='email']", "ana@example.com");
    await u.fill("//input[@name='password']", "wrong password");
    await u.click(button("Sign in"));
    await u.wait("//*[@role='alert']", "the error line");
    assert.equal(await u.text("//*[@role='alert']"), "Wrong email or password.");
    await u.fill("//input[@name='password']", PASSWORD);
    assert.equal(await u.text("//*[@role='alert']"), null, "typing clears the stale error");
    await u.click(button("Sign in"));
    await u.wait("//*[@data-view='chat']", "the chat view");
  });

  await t.test("scrolling up while an answer streams keeps the place; Stop keeps the partial answer", async () => {
    provider.state.lines = 400;
    provider.state.pace = 40;
    await u.fill("//input[contains(@class,'composer-input')]", "Tell me everything\uE007");
    const listHeights = () =>
      q("const l = document.querySelector('.chat-list'); return [l.scrollTop, l.scrollHeight, l.clientHeight]");
    await waitFor(async () => {
      const [, h, c] = await listHeights();
      return h > c + 300;
    }, { timeout: 60000, what: "an answer taller than the list" });
    // Following the bottom so far.
    let [top, height, client] = await listHeights();
    assert.ok(height - top - client < 30, `at the bottom while following (${top}/${height}/${client})`);

    await q("const l = document.querySelector('.chat-list'); l.scrollTop = 40; l.dispatchEvent(new Event('scroll'))");
    await u.wait("//button[contains(@class,'chat-jump')]", "the jump-to-latest control");
    const grownFrom = (await listHeights())[1];
    await waitFor(async () => (await listHeights())[1] > grownFrom + 200, { timeout: 60000, what: "more answer" });
    [top] = await listHeights();
    assert.equal(top, 40, "the place the player scrolled to is kept while pieces arrive");
    await shot(host, "stream-scrolled-up");

    await u.click("//button[contains(@class,'composer-stop')]");
    await u.wait("//button[contains(@class,'composer-send')]", "send is back after Stop");
    const shown = await q("return document.querySelector('.entry-assistant .md').innerText");
    const shownLines = shown.match(/Line \d+ of the answer\./g) ?? [];
    assert.ok(shownLines.length > 5, `part of the answer is shown (${shownLines.length} lines)`);
    assert.ok(shownLines.length < 400, "the answer was cut short");
    assert.match(await u.text("//*[contains(@class,'entry-interrupted')]"), /Interrupted/);

    // The service kept what arrived, marked as unfinished.
    const stored = await waitFor(async () => {
      const latest = await api("/conversations/latest");
      const answer = latest.messages?.find((m) => m.role === "assistant");
      return answer?.interrupted ? answer : null;
    }, { timeout: 30000, what: "the stored partial answer" });
    const storedLines = stored.content.match(/Line \d+ of the answer\./g) ?? [];
    assert.deepEqual(storedLines.slice(0, shownLines.length), shownLines, "what the player saw is stored");

    // Back to the bottom with the control.
    await u.click("//button[contains(@class,'chat-jump')]");
    [top, height, client] = await listHeights();
    assert.ok(height - top - client < 30, "jumped to the latest");
  });

  await t.test("the enlarged mark-up window stays wholly on its 1920 × 1080 monitor and comes back after", async () => {
    const [win] = await x11.windows(display.env);
    const geometry = async () => {
      const g = await x11.geometry(display.env, win);
      return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
    };
    const before = await geometry();
    assert.equal(before.x + before.width, 1900, "starts at the top-right place");
    await u.click("//button[contains(@class,'composer-shot')]");
    await u.wait("//*[contains(@class,'annotation')]//button[contains(@class,'annotation-use') and not(@disabled)]", "the mark-up overlay");
    const big = await waitFor(async () => {
      const g = await geometry();
      return g.width === 720 && g.height === 760 ? g : null;
    }, { timeout: 30000, what: "the enlarged window" });
    assert.ok(big.x >= 0 && big.y >= 0 && big.x + big.width <= 1920 && big.y + big.height <= 1080, `on the monitor: ${JSON.stringify(big)}`);
    // Its buttons are inside the window and the focus is in the overlay.
    const use = await q("const r = document.querySelector('.annotation-use').getBoundingClientRect(); return [r.right, r.bottom, innerWidth, innerHeight]");
    assert.ok(use[0] <= use[2] && use[1] <= use[3], `Use is inside the window: ${use}`);
    assert.equal(await q("return document.activeElement.className"), "btn-primary annotation-use");
    await shot(host, "annotation");
    await u.click("//*[contains(@class,'annotation-actions')]//button[normalize-space()='Cancel']");
    await waitFor(async () => JSON.stringify(await geometry()) === JSON.stringify(before), { timeout: 30000, what: "size and place put back" });
  });

  await t.test("after deleting the open conversation the next question starts a new one", async () => {
    provider.state.lines = 2;
    provider.state.pace = 0;
    const before = (await api("/conversations")).conversations;
    assert.equal(before.length, 1);
    await u.click("//header//button[contains(@class,'header-text')]");
    await u.wait("//*[contains(@class,'history-row')]", "the history row");
    await q("document.querySelector('.history-delete').click()");
    await waitFor(async () => (await api("/conversations")).conversations.length === 0, {
      timeout: 30000,
      what: "the conversation deleted on the service",
    });
    await u.click("//header//button[contains(@class,'header-text')]");
    await u.wait("//*[contains(@class,'chat-empty')]", "the empty chat");
    const asked = provider.state.asked;
    await u.fill("//input[contains(@class,'composer-input')]", "And now?\uE007");
    await waitFor(async () => (await q("return document.querySelector('.entry-assistant .md')?.innerText ?? ''")).includes("Line 2"), {
      timeout: 60000,
      what: "the answer to the new question",
    });
    assert.equal(await q("return document.querySelectorAll('.entry-error').length"), 0);
    assert.equal(provider.state.asked, asked + 1);
    const after = (await api("/conversations")).conversations;
    assert.equal(after.length, 1, "a new conversation holds the question");
    assert.notEqual(after[0].id, before[0].id);
  });
});
