// Every view of the built client checked with axe-core (serious and critical findings fail), with
// enough content on screen for each rule to have something to judge: the tour, both sign-in forms,
// the chat with a streamed answer holding code, history, the friends hub, a direct conversation, a
// group with its mention list and reaction menu, every settings tab, the Steam library and the
// gamepad panel.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { accessibilityFindings, clientSuite, screenshot, until, ME } from "./support.mjs";

const suite = clientSuite();

const sse = (events) => events.map((e) => `data: ${JSON.stringify(e)}\n`).join("\n") + "\n";
const ANSWER = "Use this **macro**:\n\n```lua\nlocal hp = 100 -- full\nprint(hp)\n```\n\nSee [the wiki](https://wiki.example/hp).";
const NOW = new Date().toISOString();

const SOCIAL = {
  "/friends": { friends: [{ id: "f1", userId: "u2", displayName: "Bo", online: true, game: "Hades" }, { id: "f2", userId: "u3", displayName: "Cy", online: false }] },
  "/friends/requests": { incoming: [{ id: "r1", userId: "u4", displayName: "Dee" }], outgoing: [{ id: "r2", userId: "u5", displayName: "Eve" }] },
  "/blocks": { blocks: [{ userId: "u6", displayName: "Mal" }] },
  "/groups": {
    groups: [
      { id: "g1", name: "Raid night", owner: "u1", members: [{ userId: "u1", displayName: "Ana" }, { userId: "u2", displayName: "Bo" }, { userId: "u3", displayName: "Cy" }], unread: 2, mentionUnread: 1 },
    ],
  },
  "/dm/unread": { counts: { u2: 3 } },
  "/dm/u2": {
    messages: [
      { id: "d1", from: "u2", to: "u1", text: "hey, **look** at [this](https://example.com)", reactions: [{ emoji: "🔥", userId: "u1" }], createdAt: NOW },
      { id: "d2", from: "u1", to: "u2", text: "on my way", read: true, reactions: [], createdAt: NOW },
    ],
  },
  "/groups/g1/messages": {
    messages: [{ id: "m1", from: "u2", fromName: "Bo", text: "ready @Ana?", mentions: ["u1"], reactions: [{ emoji: "👍", userId: "u2" }], createdAt: NOW }],
  },
  "/conversations": { conversations: [{ id: "c1", title: "Warden fight", updatedAt: NOW, messageCount: 2 }] },
};

function service(req) {
  if (req.path === "/me") return { body: ME };
  if (req.path === "/conversations/latest") return { body: {} };
  if (req.path === "/chat") return { body: sse([{ type: "delta", text: ANSWER }, { type: "meta", conversationId: "c1" }]) };
  if (SOCIAL[req.path]) return { body: SOCIAL[req.path] };
  if (req.path === "/steam/owned") return { body: { appids: [1145360] } };
  return undefined;
}

async function expectAccessible(page, what) {
  const findings = await accessibilityFindings(page);
  assert.deepEqual(findings, [], `${what}:\n${findings.join("\n")}`);
}

describe("accessibility of every view", () => {
  it("the tour and the sign-in and sign-up forms", async () => {
    const c = await suite.open();
    const { page } = c;
    await page.getByRole("heading", { name: "Welcome to Hinto" }).waitFor();
    await expectAccessible(page, "the tour");
    await page.getByRole("button", { name: "Skip" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await expectAccessible(page, "the sign-in form");
    await page.getByRole("button", { name: "No account? Sign up" }).click();
    await page.getByRole("heading", { name: "Create account" }).waitFor();
    await expectAccessible(page, "the sign-up form");
    await c.context.close();
  });

  it("the chat with an answer, history, settings tabs, the library and the gamepad panel", async () => {
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      routeGames: true,
      service: (req) => (req.path === "/games" ? { body: { games: [{ name: "Hades", slug: "hades", exe: "Hades.exe", steamAppId: 1145360 }] } } : service(req)),
    });
    const { page } = c;
    const input = page.getByPlaceholder("Ask Hinto…");
    await input.waitFor();
    await expectAccessible(page, "the empty chat");
    await input.fill("How do I keep my health?");
    await input.press("Enter");
    await page.locator(".entry-assistant .md-code .hljs-keyword").waitFor();
    await screenshot(page, "a11y-chat-answer");
    await expectAccessible(page, "the chat with an answer");

    await page.getByRole("button", { name: "History" }).click();
    await page.locator(".history-row").first().waitFor();
    await expectAccessible(page, "the history");

    await page.getByRole("button", { name: "Settings" }).click();
    const tabs = page.getByRole("tab");
    await tabs.first().waitFor();
    const names = await tabs.allInnerTexts();
    for (const name of names) {
      await page.getByRole("tab", { name }).click();
      await until(async () => (await page.getByRole("tab", { name }).getAttribute("aria-selected")) === "true", `the ${name} tab`);
      await expectAccessible(page, `the settings tab ${name}`);
    }
    await page.getByRole("tab", { name: "System" }).click();
    await page.getByRole("button", { name: "Open library →" }).click();
    await page.getByRole("button", { name: "Scan installed games →" }).waitFor();
    await page.getByRole("textbox", { name: "Steam ID or profile URL" }).fill("ana");
    await page.getByRole("button", { name: "Scan my account" }).click();
    await page.locator(".lib-card").first().waitFor();
    await expectAccessible(page, "the Steam library");

    await page.evaluate(() => window.__fakeHost.emit("gamepad://summon", null));
    await page.locator(".gamepad-panel").waitFor();
    await expectAccessible(page, "the gamepad panel");
    await c.context.close();
  });

  it("friends, a direct conversation, and a group with its mention list and reaction menu", async () => {
    const c = await suite.open({ secrets: { hinto_token: "tok" }, prefs: { hinto_onboarding_completed: "true" }, service });
    const { page } = c;
    await page.getByRole("button", { name: "Friends" }).click();
    await page.getByTestId("friend-row").first().waitFor();
    await page.getByTestId("blocked-row").waitFor();
    await screenshot(page, "a11y-friends");
    await expectAccessible(page, "the friends hub");

    await page.getByTestId("friend-row").first().locator(".row-main").click();
    await page.locator(".msg-text a").waitFor();
    await screenshot(page, "a11y-dm");
    await expectAccessible(page, "a direct conversation");
    await page.getByRole("button", { name: "Back", exact: true }).click();

    await page.getByTestId("group-row").click();
    await page.locator(".mention").waitFor();
    await page.getByPlaceholder("Type a message…").fill("hi @");
    await page.getByRole("listbox").waitFor();
    await expectAccessible(page, "a group with the mention list");
    await page.getByPlaceholder("Type a message…").fill("");
    await page.locator(".menu-toggle").first().click();
    await page.getByRole("menu").waitFor();
    await screenshot(page, "a11y-group-menu");
    await expectAccessible(page, "a group with the reaction menu");
    await c.context.close();
  });
});
