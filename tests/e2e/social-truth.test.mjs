// The social counts and rights as the service holds them, with the real program over WebDriver and
// scripted players on the real service: what was read live stays read after the overlay restarts
// (a group, and a conversation with read receipts off), a password change closes the other
// sessions' sockets, and a block holds for group notifications and reactions.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import WebSocket from "ws";
import { startDisplaySession, startHost, startService, waitFor } from "../harness/index.mjs";
import { button, page, scriptedPlayer, signUpThroughWindow } from "./social-players.mjs";

/** Ana's code from the friends view; each scripted player asks, and Ana accepts in the window. */
async function befriendAna(u, players) {
  await u.click("button[title=Friends]");
  await u.wait('[data-view="friends"]', "the friends view");
  const code = await u.until(async () => {
    const c = await u.text("[data-testid=own-code]");
    return c && c.startsWith("HINTO-") ? c : null;
  }, "Ana's code");
  for (const p of players) assert.equal((await p.api("POST", "/friends/request", { friendCode: code })).status, 200);
  const incoming = () => u.q("return document.querySelectorAll('[data-testid=incoming-request]').length");
  await u.until(async () => (await incoming()) === players.length, "the requests");
  for (let left = players.length - 1; left >= 0; left--) {
    await u.click(button("Accept"));
    await u.until(async () => (await incoming()) === left, "accepted");
  }
  return (await players[0].api("GET", "/friends")).data.friends.find((f) => f.displayName === "Ana").userId;
}

async function openSettingsTab(u, tab) {
  await u.click("[aria-label='Settings']");
  await u.wait('[data-view="settings"]', "the settings");
  await u.until(async () => {
    await u.q("const t = [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === arguments[0]); t && t.click()", tab);
    return u.q("return document.querySelector('.settings-body').dataset.tab === arguments[0]", tab.toLowerCase());
  }, `the ${tab} tab`);
}

/** A second session of an account, over HTTP. */
async function signIn(serviceUrl, email) {
  const res = await fetch(serviceUrl + "/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: "correct horse battery" }),
  });
  assert.equal(res.status, 200);
  const { token } = await res.json();
  const api = async (method, path) => {
    const r = await fetch(serviceUrl + path, { method, headers: { Authorization: `Bearer ${token}` } });
    return { status: r.status, data: await r.json() };
  };
  return { token, api };
}

/** Whether the page has fetched this service path since it loaded. */
const fetched = (u, path) =>
  u.q("return performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === arguments[0])", path);

test("counts read live stay read after the overlay restarts: a group, and a conversation with receipts off", async () => {
  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let host = null;
  let bo = null;
  try {
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    bo = await scriptedPlayer(service.url, "Bo");
    const hostEnv = { HINTO_SERVICE_URL: service.url };
    host = await startHost({ display, env: hostEnv });
    let u = page(host.session);
    await signUpThroughWindow(u, "Ana");
    const anaId = await befriendAna(u, [bo]);

    await openSettingsTab(u, "Social");
    await u.q(
      "[...document.querySelectorAll('.settings-row')].find((r) => r.textContent.startsWith('Read receipts')).querySelector('[role=switch]').click()",
    );
    await u.until(async () => (await u.q("return localStorage.getItem('hinto_read_receipts')")) === "false", "receipts off");

    // Bo's group: Ana has it open while two messages (one mentioning her) arrive.
    const group = (await bo.api("POST", "/groups", { name: "Raid night", memberIds: [anaId] })).data.group;
    await u.click("button[title=Friends]");
    await u.wait('[data-testid=group-row]', "the group row");
    await u.click("[data-testid=group-row]");
    await u.wait('[data-view="group"]', "the group chat");
    await bo.api("POST", `/groups/${group.id}/messages`, { text: "first" });
    await bo.api("POST", `/groups/${group.id}/messages`, { text: "ready @Ana?", mentions: [anaId] });
    await u.until(async () => (await u.q("return document.querySelectorAll('[data-testid=group-message]').length")) === 2, "both group messages");
    await u.click(button("←"));

    // The conversation with Bo: two messages read live, with read receipts off.
    await u.wait(`[data-testid=friend-row][data-user-id="${bo.user.id}"]`, "Bo's row");
    await u.click(`[data-testid=friend-row][data-user-id="${bo.user.id}"] .row-main`);
    await u.wait('[data-view="dm"]', "the conversation");
    await bo.api("POST", `/dm/${anaId}`, { text: "one" });
    await bo.api("POST", `/dm/${anaId}`, { text: "two" });
    await u.until(async () => (await u.q("return document.querySelectorAll('[data-testid=dm-message]').length")) === 2, "both messages");
    await u.click(button("←"));
    // The service has taken the live read markers before the overlay goes (seen from another session).
    const ana = await signIn(service.url, "ana@example.com");
    await waitFor(
      async () => {
        const unread = (await ana.api("GET", "/dm/unread")).data.counts;
        const groups = (await ana.api("GET", "/groups")).data.groups;
        return Object.keys(unread).length === 0 && groups[0].unread === 0 ? true : null;
      },
      { timeout: 30000, what: "the read markers taken" },
    );
    await host.stop();
    host = null;

    // Overlay down: one more message, which is really unread.
    await bo.api("POST", `/dm/${anaId}`, { text: "while you were away" });
    host = await startHost({ display, env: hostEnv });
    u = page(host.session);
    await u.wait('[data-view="chat"]', "signed in again with the stored session");
    await u.until(async () => (await fetched(u, "/dm/unread")) && (await fetched(u, "/groups")), "the counts seeded");
    await u.until(async () => (await u.text("[data-testid=unread-badge]")) === "1", "only the new message counts");
    await u.click("button[title=Friends]");
    await u.wait('[data-testid=group-row]', "the group row");
    assert.equal(
      await u.q(
        "const row = document.querySelector('[data-testid=group-row]'); return row.innerText.trim().split('\\n')[0] + ([...row.querySelectorAll('*')].some((e) => /badge/.test(e.className)) ? ' (badge)' : '')",
      ),
      "Raid night",
      "no unread or mention badge on the group",
    );
    assert.equal(await u.text("[data-testid=unread-badge]"), "1");

    const history = (await bo.api("GET", `/dm/${anaId}`)).data.messages;
    assert.deepEqual(
      history.map((m) => [m.text, m.read]),
      [["one", false], ["two", false], ["while you were away", false]],
      "Bo got no read receipt",
    );
  } finally {
    bo?.close();
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});

test("a password change closes the other sessions' sockets at once", async () => {
  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let host = null;
  let other = null;
  try {
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = page(host.session);
    await signUpThroughWindow(u, "Ana");

    // Ana is signed in somewhere else too, with a socket open there.
    const { token } = await signIn(service.url, "ana@example.com");
    const socketUrl = service.url.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(token);
    other = new WebSocket(socketUrl);
    await new Promise((resolve, reject) => {
      other.once("open", resolve);
      other.once("error", reject);
    });
    let closed = false;
    other.on("close", () => (closed = true));

    await openSettingsTab(u, "Account");
    await u.click(button("Change password"));
    await u.type("input[aria-label='Current password']", "correct horse battery");
    await u.type("input[aria-label='New password']", "battery staple horse");
    await u.type("input[aria-label='Confirm new password']", "battery staple horse");
    await u.click(button("Save"));
    await u.wait("//*[normalize-space()='Password updated.']", "the success line");
    await waitFor(() => closed, { timeout: 30000, what: "the other session's socket closed" });

    const again = new WebSocket(socketUrl);
    const refused = await new Promise((resolve) => {
      again.once("unexpected-response", (_req, res) => resolve(res.statusCode));
      again.once("open", () => resolve("open"));
      again.once("error", () => resolve("error"));
    });
    again.terminate();
    assert.equal(refused, 401, "the old session cannot open a socket again");
    const me = await fetch(service.url + "/me", { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(me.status, 401);
  } finally {
    other?.terminate();
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});

/** Records the Notify calls on the session bus of the test display. */
function watchNotifications(env) {
  const seen = [];
  const proc = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  proc.stdout.on("data", (d) => seen.push(String(d)));
  return { text: () => seen.join(""), stop: () => proc.kill() };
}

test("a block holds in a group: no count or notification for the blocked player's posts and mentions, no reactions", async () => {
  const display = await startDisplaySession();
  const bus = watchNotifications(display.env);
  let service = null;
  let host = null;
  const scripted = [];
  try {
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    const bo = await scriptedPlayer(service.url, "Bo");
    const cy = await scriptedPlayer(service.url, "Cy");
    scripted.push(bo, cy);
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = page(host.session);
    await signUpThroughWindow(u, "Ana");
    const anaId = await befriendAna(u, [bo, cy]);
    assert.equal((await cy.api("POST", "/friends/request", { friendCode: bo.user.friendCode })).status, 200);
    const request = (await bo.api("GET", "/friends/requests")).data.incoming[0];
    assert.equal((await bo.api("POST", `/friends/${request.id}/accept`)).status, 200);
    const group = (await cy.api("POST", "/groups", { name: "Raid night", memberIds: [anaId, bo.user.id] })).data.group;

    // Ana says something in the group, then blocks Bo from their conversation.
    await u.wait('[data-testid=group-row]', "the group row");
    await u.click("[data-testid=group-row]");
    await u.wait('[data-view="group"]', "the group chat");
    await u.type("input[aria-label='Type a message…']", "hello all\uE007");
    const old = await bo.next((m) => m.type === "group_message" && m.message.from === anaId, "Ana's group message");
    await u.click(button("←"));
    await u.wait(`[data-testid=friend-row][data-user-id="${bo.user.id}"]`, "Bo's row");
    await u.click(`[data-testid=friend-row][data-user-id="${bo.user.id}"] .row-main`);
    await u.wait('[data-view="dm"]', "the conversation with Bo");
    await u.click(button("Block"));
    await u.click(button("Sure?"));
    await u.wait('[data-testid=blocked-row]', "Bo among the blocked");

    // Window hidden: Bo's post with a mention neither counts nor notifies; Cy's after it does.
    await u.click("button[title=Friends]");
    await u.wait('[data-view="chat"]', "the chat view");
    await host.invoke("window.hide");
    await bo.api("POST", `/groups/${group.id}/messages`, { text: "psst @Ana", mentions: [anaId] });
    await cy.api("POST", `/groups/${group.id}/messages`, { text: "who's in?" });
    await u.until(() => bus.text().includes("who's in?"), "Cy's notification");
    await u.until(async () => (await u.text("[data-testid=unread-badge]")) === "1", "one unread message");
    assert.equal(bus.text().includes("psst"), false, "no notification for the blocked player");
    assert.equal(bus.text().includes("mentioned you"), false);
    await host.invoke("window.show");
    await u.click("button[title=Friends]");
    await u.wait('[data-testid=group-row]', "the group row");
    assert.equal(await u.q("return document.querySelector('[data-testid=group-row]').innerText.includes('@')"), false, "no mention badge");

    // Bo cannot react to what Ana wrote before the block; Cy can.
    const refused = await bo.api("POST", `/group-message/${old.message.id}/react`, { emoji: "🔥" });
    assert.equal(refused.status, 403, JSON.stringify(refused.data));
    assert.equal((await cy.api("POST", `/group-message/${old.message.id}/react`, { emoji: "👍" })).status, 200);
  } finally {
    bus.stop();
    scripted.forEach((p) => p.close());
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});
