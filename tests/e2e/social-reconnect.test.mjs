// A conversation that outlives the network: the real program (Ana) and a scripted player (Bo) on
// the real service. The service restarts while Ana's conversation is open, and what Bo does in
// the gap shows up without reopening anything, once. A send whose answer is lost is tried again
// and stored once, its bubble pending until then.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDisplaySession, startHost, startService, x11 } from "../harness/index.mjs";
import { button, page, scriptedPlayer, signUpThroughWindow } from "./social-players.mjs";

const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

/** Saves what the window shows, as the X server draws it, for a look by eye. */
async function shot(display, name) {
  const dir = join(REPO, "build", "screenshots");
  mkdirSync(dir, { recursive: true });
  const [id] = await x11.windows(display.env);
  await x11.exec(display.env, "import", ["-window", id ? String(id) : "root", join(dir, `${name}.png`)]);
}

const bubbles = (u, text) =>
  u.q(
    "return [...document.querySelectorAll('[data-testid=dm-message] .bubble')].filter((e) => e.textContent.includes(arguments[0])).length",
    text,
  );

/** Ana and Bo as friends, Ana's conversation with Bo open in the real window. */
async function openConversation(serviceUrl, display, hostServiceUrl = serviceUrl) {
  const bo = await scriptedPlayer(serviceUrl, "Bo");
  const host = await startHost({ display, env: { HINTO_SERVICE_URL: hostServiceUrl } });
  const u = page(host.session);
  await signUpThroughWindow(u, "Ana");
  await u.click("button[title=Friends]");
  await u.wait('[data-view="friends"]', "the friends view");
  const code = await u.until(async () => {
    const c = await u.text("[data-testid=own-code]");
    return c && c.startsWith("HINTO-") ? c : null;
  }, "Ana's code");
  assert.equal((await bo.api("POST", "/friends/request", { friendCode: code })).status, 200);
  await u.wait(button("Accept"), "Bo's request");
  await u.click(button("Accept"));
  await u.wait(`[data-testid=friend-row][data-user-id="${bo.user.id}"]`, "Bo in Ana's list");
  await u.click("[data-testid=friend-row] .row-main");
  await u.wait('[data-view="dm"]', "the conversation");
  await bo.next((m) => m.type === "friend_accepted", "the acceptance at Bo");
  const anaId = (await bo.api("GET", "/friends")).data.friends[0].userId;
  return { bo, host, u, anaId };
}

test("the service restarts while a conversation is open: the gap's messages and deletions arrive once", async () => {
  const display = await startDisplaySession({ notifications: false });
  const dataDir = mkdtempSync(join(tmpdir(), "hinto-reconnect-"));
  let service = null;
  let host = null;
  let bo = null;
  try {
    service = await startService({ env: display.env, dataDir });
    assert.ok(service, "build/hinto-service is built");
    let u;
    let anaId;
    ({ bo, host, u, anaId } = await openConversation(service.url, display));
    const early = (await bo.api("POST", `/dm/${anaId}`, { text: "before the restart" })).data.message;
    await u.until(async () => (await bubbles(u, "before the restart")) === 1, "Bo's first message");

    await service.stop();
    service = await startService({ env: display.env, dataDir, port: service.port });
    // At once, while Ana's program is still waiting to reconnect (its first retry comes after a second).
    assert.equal((await bo.api("POST", `/dm/${anaId}`, { text: "sent in the gap" })).status, 200);
    assert.equal((await bo.api("DELETE", `/dm/message/${early.id}`)).status, 200);

    await u.until(async () => (await bubbles(u, "sent in the gap")) === 1, "the gap's message in the open conversation");
    await u.wait("//div[normalize-space()='This message was deleted']", "the gap's deletion");
    // Live again afterwards, and nothing doubled.
    assert.equal((await bo.api("POST", `/dm/${anaId}`, { text: "after it" })).status, 200);
    await u.until(async () => (await bubbles(u, "after it")) === 1, "a live message after the reconnect");
    assert.equal(await bubbles(u, "sent in the gap"), 1, "shown once");
    assert.equal(await u.q("return document.querySelectorAll('[data-testid=dm-message]').length"), 3);
    assert.equal(await u.q("return document.querySelector('[data-view]').dataset.view"), "dm", "never left the conversation");
  } finally {
    bo?.close();
    await host?.stop();
    await service?.stop();
    rmSync(dataDir, { recursive: true, force: true });
    await display.stop();
  }
});

/**
 * Passes everything through to the service, sockets included, except that it holds the answer to
 * the first POST of a direct message until released and then drops it: the message is stored,
 * the sender never hears so.
 */
function lossyProxy(target) {
  const to = new URL(target);
  let held = null;
  let posts = 0;
  let answered = 0;
  let release;
  const released = new Promise((r) => (release = r));
  const server = http.createServer((req, res) => {
    if (req.method === "POST" && /^\/dm\/[^/]+$/.test(req.url)) posts++;
    const upstream = http.request(
      { host: to.hostname, port: to.port, path: req.url, method: req.method, headers: req.headers },
      (answer) => {
        if (!held && req.method === "POST" && /^\/dm\/[^/]+$/.test(req.url)) {
          held = answer;
          answer.resume();
          void released.then(() => req.socket.destroy());
          return;
        }
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        if (req.method === "POST" && /^\/dm\/[^/]+$/.test(req.url)) res.on("finish", () => answered++);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  server.on("upgrade", (req, socket, head) => {
    const up = net.connect(Number(to.port), to.hostname, () => {
      up.write(`${req.method} ${req.url} HTTP/1.1\r\n`);
      for (let i = 0; i < req.rawHeaders.length; i += 2) up.write(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`);
      up.write("\r\n");
      if (head.length) up.write(head);
      up.pipe(socket).pipe(up);
    });
    up.on("error", () => socket.destroy());
    socket.on("error", () => up.destroy());
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        holding: () => held !== null,
        posts: () => posts,
        answered: () => answered,
        release,
        stop: () => {
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

test("a send whose answer is lost looks pending, is tried again and is stored once", async () => {
  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let proxy = null;
  let host = null;
  let bo = null;
  try {
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    proxy = await lossyProxy(service.url);
    let u;
    let anaId;
    ({ bo, host, u, anaId } = await openConversation(service.url, display, proxy.url));

    await u.type("input[aria-label='Type a message…']", "only once\uE007");
    const stored = await bo.next((m) => m.type === "dm" && m.message.from === anaId, "Ana's message at Bo");
    await u.until(() => proxy.holding(), "the answer held back");
    // Stored, and even echoed live to Ana, but she has no answer yet: one bubble. Pending until the
    // send's own answer, since the echo alone replaced it.
    await u.until(async () => (await bubbles(u, "only once")) === 1, "one bubble");
    proxy.release();
    await u.until(() => proxy.posts() === 2 && proxy.answered() === 1, "the send tried again and answered");
    await u.until(async () => (await u.text("[data-testid=delivery-mark]")) === "✓", "the stored mark");
    assert.equal(await bubbles(u, "only once"), 1, "shown once");
    const { data } = await bo.api("GET", `/dm/${anaId}`);
    assert.deepEqual(
      data.messages.map((m) => m.id),
      [stored.message.id],
      "stored once",
    );
    assert.equal(await u.q("return document.querySelectorAll('[data-pending]').length"), 0);
    assert.equal(bo.count((m) => m.type === "dm"), 0, "announced to Bo once");
    assert.equal(await u.q("return document.querySelector(\"input[aria-label='Type a message…']\").value"), "", "no draft put back");
  } finally {
    bo?.close();
    await host?.stop();
    await proxy?.stop();
    await service?.stop();
    await display.stop();
  }
});

test("a pending bubble looks pending until the service has stored it", async () => {
  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let host = null;
  let bo = null;
  try {
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    let u;
    ({ bo, host, u } = await openConversation(service.url, display));
    // The service stops answering: the bubble stays, marked as sending, not "✓".
    process.kill(service.proc.child.pid, "SIGSTOP");
    try {
      await u.type("input[aria-label='Type a message…']", "held\uE007");
      await u.wait("[data-pending=true] [data-testid=delivery-mark]", "the pending bubble");
      assert.equal(await u.text("[data-pending=true] [data-testid=delivery-mark]"), "🕓");
      assert.equal(
        await u.q("return document.querySelector('[data-pending=true] [data-testid=delivery-mark]').title"),
        "sending…",
      );
      await shot(display, "social-pending-bubble");
    } finally {
      process.kill(service.proc.child.pid, "SIGCONT");
    }
    await u.until(async () => (await u.q("return document.querySelectorAll('[data-pending]').length")) === 0, "stored");
    assert.equal(await u.text("[data-testid=delivery-mark]"), "✓");
    assert.equal(await bubbles(u, "held"), 1);
  } finally {
    bo?.close();
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});
