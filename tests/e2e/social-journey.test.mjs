// Two real players on the real service: Ana through the real program over WebDriver, Bo as a
// scripted WebSocket + HTTP client. Friend request, presence and its privacy switches, a direct
// conversation both ways with a picture, typing, read marks, reactions and deletion, the unread
// badge and a desktop notification while the window is hidden, and a block.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { startDisplaySession, startHost, startService } from "../harness/index.mjs";
import { button, page, scriptedPlayer, signUpThroughWindow } from "./social-players.mjs";

// A tiny real JPEG (8×8 grey), as the annotation view would hand over.
const JPEG =
  "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAv/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AD//Z";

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

test("friends, presence, a conversation, notifications and a block between two real players", async () => {
  const display = await startDisplaySession();
  const env = display.env;
  let service = null;
  let host = null;
  let bo = null;
  const bus = watchNotifications(env);
  try {
    service = await startService({ env });
    assert.ok(service, "build/hinto-service is built");
    bo = await scriptedPlayer(service.url, "Bo");
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = page(host.session);
    await signUpThroughWindow(u, "Ana");

    // Ana adds Bo by his code, typed in lower case with blanks; Bo accepts.
    await u.click("button[title=Friends]");
    await u.wait('[data-view="friends"]', "the friends view");
    await u.type("input[aria-label='Friend code (HINTO-XXXXXX)']", `  ${bo.user.friendCode.toLowerCase()} `);
    await u.click(button("Add"));
    await u.wait("//p[normalize-space()='Friend request sent.']", "the success line");
    await bo.next((m) => m.type === "friend_request", "Bo's friend_request event");
    const { data: requests } = await bo.api("GET", "/friends/requests");
    assert.equal(requests.incoming[0].displayName, "Ana");
    assert.equal((await bo.api("POST", `/friends/${requests.incoming[0].id}/accept`)).status, 200);

    // Ana sees Bo online with his game, without reloading; then offline when he goes invisible.
    await u.wait(`[data-testid=friend-row][data-user-id="${bo.user.id}"]`, "Bo in Ana's friend list");
    bo.send({ type: "presence", game: "Elden Ring" });
    await u.until(async () => (await u.text("[data-testid=friend-row]"))?.includes("🎮 Elden Ring"), "Bo's game");
    assert.equal(await u.q("return document.querySelector('[data-testid=friend-row] [data-online]').dataset.online"), "true");
    const anaId = (await bo.next((m) => m.type === "presence", "Ana's presence")).userId;
    await bo.api("POST", "/me/privacy", { hidePresence: true });
    await u.wait("[data-testid=friend-row] [data-online=false]", "Bo offline");
    assert.equal((await u.text("[data-testid=friend-row]")).includes("Elden Ring"), false);

    // A direct conversation both ways, with a picture, typing, read marks, a reaction and a deletion.
    await u.click("[data-testid=friend-row] .row-main");
    await u.wait('[data-view="dm"]', "the conversation");
    await u.wait("//p[normalize-space()='No messages yet. Say hi!']", "the empty conversation");
    await bo.api("POST", `/dm/${anaId}`, { text: "hey Ana", image: JPEG });
    await u.wait("[data-testid=message-image]", "Bo's picture, loaded with Ana's token");
    await bo.next((m) => m.type === "read" && m.by === anaId, "Ana's read marker (receipts on)");
    bo.send({ type: "typing", to: anaId });
    await u.wait("[data-testid=typing]", "Bo typing");
    await u.type("input[aria-label='Type a message…']", "hi Bo!\uE007");
    const mine = await bo.next((m) => m.type === "dm" && m.message.from === anaId, "Ana's message");
    assert.equal(mine.message.text, "hi Bo!");
    await u.gone("[data-testid=typing]", "the typing mark cleared");
    assert.equal(await u.text("[data-testid=delivery-mark]"), "✓");
    bo.send({ type: "read", from: anaId });
    await u.until(async () => (await u.text("[data-testid=delivery-mark]")) === "✓✓", "the read mark");
    await bo.api("POST", `/dm/message/${mine.message.id}/react`, { emoji: "🔥" });
    await u.wait("//button[@class='chip' and normalize-space()='🔥1']", "Bo's reaction, not Ana's");
    const second = (await bo.api("POST", `/dm/${anaId}`, { text: "oops" })).data.message;
    await u.wait("//div[contains(@class,'msg-text') and normalize-space()='oops']", "Bo's second message");
    await bo.api("DELETE", `/dm/message/${second.id}`);
    await u.wait("//div[normalize-space()='This message was deleted']", "the deletion");

    // Back in the chat view with the window hidden: a message raises the badge and a notification.
    await u.click(button("←"));
    await u.click("button[title=Friends]");
    await u.wait('[data-view="chat"]', "the chat view");
    await host.invoke("window.hide");
    await bo.api("POST", `/dm/${anaId}`, { text: "are you there?" });
    await u.until(async () => (await u.text("[data-testid=unread-badge]")) === "1", "the unread badge");
    await u.until(() => bus.text().includes("are you there?"), "the desktop notification");
    assert.ok(bus.text().includes("New message 💬"));
    await host.invoke("window.show");

    // Bo blocks Ana: her new request fails as for an unknown code.
    assert.equal((await bo.api("POST", `/block/${anaId}`)).status, 200);
    await u.click("button[title=Friends]");
    await u.wait('[data-view="friends"]', "the friends view");
    await u.type("input[aria-label='Friend code (HINTO-XXXXXX)']", bo.user.friendCode);
    await u.click(button("Add"));
    await u.wait("//p[normalize-space()='No player has this friend code.']", "the refusal");
    await u.wait("//p[normalize-space()='No friends yet. Share your code or add one.']", "Bo gone from the list");
  } finally {
    bus.stop();
    bo?.close();
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});

test("a group of three: create, mention, pin, rename, leave", async () => {
  const display = await startDisplaySession({ notifications: false });
  const env = display.env;
  let service = null;
  let host = null;
  const scripted = [];
  try {
    service = await startService({ env });
    assert.ok(service, "build/hinto-service is built");
    const bo = await scriptedPlayer(service.url, "Bo");
    const cy = await scriptedPlayer(service.url, "Cy");
    scripted.push(bo, cy);
    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const u = page(host.session);
    await signUpThroughWindow(u, "Ana");
    await u.click("button[title=Friends]");
    await u.wait('[data-view="friends"]', "the friends view");
    const anaCode = await u.until(async () => {
      const c = await u.text("[data-testid=own-code]");
      return c && c.startsWith("HINTO-") ? c : null;
    }, "Ana's code");
    for (const p of [bo, cy]) assert.equal((await p.api("POST", "/friends/request", { friendCode: anaCode })).status, 200);
    await u.until(async () => (await u.q("return document.querySelectorAll('[data-testid=incoming-request]').length")) === 2, "two requests");
    for (let i = 0; i < 2; i++) {
      await u.click(button("Accept"));
      await u.until(async () => (await u.q("return document.querySelectorAll('[data-testid=incoming-request]').length")) === 1 - i, "accepted");
    }

    // Ana creates the group in the dialog and lands in its chat.
    await u.click(button("+ Create group"));
    await u.type("input[aria-label='Group name']", "Raid night");
    await u.click("//label[span[normalize-space()='Bo']]/input");
    await u.click("//label[span[normalize-space()='Cy']]/input");
    await u.click(button("Create"));
    await u.wait('[data-view="group"]', "the group chat");
    const update = await bo.next((m) => m.type === "group_update", "Bo told of the new group");
    const groupId = update.groupId;

    // Bo mentions Ana; the mention is highlighted. Ana pins it from the message menu.
    const anaId = (await bo.api("GET", "/friends")).data.friends[0].userId;
    const posted = await bo.api("POST", `/groups/${groupId}/messages`, { text: "ready @Ana?", mentions: [anaId] });
    assert.equal(posted.status, 200, JSON.stringify(posted.data));
    await u.wait("//span[@class='mention' and normalize-space()='@Ana']", "the highlighted mention");
    await u.click("[data-testid=group-message] .menu-toggle");
    await u.click("button[aria-label=Pin]");
    await u.until(async () => (await u.text("[data-testid=pinned-bar]"))?.includes("Bo: ready @Ana?"), "the pinned bar");
    assert.equal((await bo.api("GET", "/groups")).data.groups[0].pinned.text, "ready @Ana?");

    // Ana renames it; Cy leaves and Ana's member count follows.
    await u.click("//button[contains(normalize-space(),'members ⚙')]");
    await u.type(".dialog input[aria-label='Group name']", "\uE003".repeat(12) + "Dungeon");
    await u.click(button("Save"));
    await u.until(async () => (await bo.api("GET", "/groups")).data.groups[0].name === "Dungeon", "the rename on the service");
    await u.click(".dialog button[aria-label='Close']");
    await u.wait("//span[contains(@class,'conv-title') and normalize-space()='Dungeon']", "the new name");
    assert.equal((await cy.api("POST", `/groups/${groupId}/leave`)).status, 200);
    await u.wait("//button[normalize-space()='2 members ⚙']", "two members left");
  } finally {
    scripted.forEach((p) => p.close());
    await host?.stop();
    await service?.stop();
    await display.stop();
  }
});
