// The conversation views over the real service client on a fake fetch and a channel on a fake
// socket: mentions chosen by keyboard, the reaction menu and Escape, reaction chips, message text.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { preloadEveryPart } from "../core/onFirstUse";
import { click, fakeHost, fakeService, key, mount, settle, type, unmountAll, type SeenRequest, testFriend, testGroup } from "../core/testkit";
import { RealtimeChannel } from "./channel";
import { DmView } from "./DmView";
import { GroupView } from "./GroupView";
import { reactionChips } from "./MessageParts";
import type { Group } from "./types";

const channel = () =>
  new RealtimeChannel({
    baseUrl: () => "http://svc.test",
    token: async () => null,
    createSocket: () => {
      throw new Error("no socket in these tests");
    },
    setTimer: () => 0,
    clearTimer: () => undefined,
    logError: () => undefined,
  });

const GROUP: Group = testGroup({
  id: "g1",
  name: "Raid",
  owner: "me",
  members: [
    { userId: "me", displayName: "Ana" },
    { userId: "b", displayName: "Bo" },
    { userId: "c", displayName: "Bea" },
  ],
});

const annotate = () => null;
let seen: SeenRequest[];

beforeAll(() => preloadEveryPart());
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const svc = fakeService((req) => {
    if (req.path === "/groups/g1/messages" && req.method === "GET")
      return {
        body: {
          messages: [
            {
              id: "m1",
              from: "b",
              fromName: "Bo",
              text: "**ready** @Ana? see [the guide](https://example.com/guide)",
              mentions: ["me"],
              reactions: [
                { emoji: "🔥", userId: "b" },
                { emoji: "🔥", userId: "me" },
                { emoji: "👍", userId: "c" },
              ],
              createdAt: "2026-12-18T08:30:00Z",
            },
          ],
        },
      };
    if (req.path.endsWith("/react")) return { body: { reactions: [{ emoji: "🔥", userId: "b" }] } };
    if (req.path === "/groups/g1/messages") return { body: { message: { id: "m2", from: "me", text: (req.body as { text: string }).text } } };
    return { body: {} };
  });
  seen = svc.seen;
});
afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

describe("group conversation", () => {
  it("renders Markdown with the mention marked and links that go through the URL opener", async () => {
    const host = fakeHost({ "opener.open_url": () => null });
    const { div } = mount(<GroupView meId="me" group={GROUP} channel={channel()} annotate={annotate} onBack={() => undefined} />);
    await settle();
    const text = div.querySelector(".msg-text")!;
    expect(text.querySelector("strong")?.textContent).toBe("ready");
    expect(text.querySelector(".mention")?.textContent).toBe("@Ana");
    expect(text.textContent).not.toContain("**");
    const link = text.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("https://example.com/guide");
    click(link);
    expect(host.map((c) => [c.cmd, c.args])).toContainEqual(["opener.open_url", { url: "https://example.com/guide" }]);
    expect(div.querySelector("[data-testid=message-time]")?.getAttribute("datetime")).toBe("2026-12-18T08:30:00Z");
  });

  it("chooses a mention with the arrows and Enter or Tab, without sending; Escape closes the list, not the view", async () => {
    let left = 0;
    const { div } = mount(<GroupView meId="me" group={GROUP} channel={channel()} annotate={annotate} onBack={() => left++} />);
    await settle();
    const input = div.querySelector<HTMLInputElement>("input.field")!;
    input.focus();
    type(input, "hi @b");
    const options = () => [...div.querySelectorAll("[role=option]")].map((o) => [o.textContent, o.getAttribute("aria-selected")]);
    expect(options()).toEqual([
      ["@Bo", "true"],
      ["@Bea", "false"],
    ]);
    expect(input.getAttribute("aria-activedescendant")).toBe("mention-g1-0");
    key({ key: "ArrowDown" }, input);
    expect(options()[1]).toEqual(["@Bea", "true"]);
    key({ key: "Enter" }, input);
    expect(input.value).toBe("hi @Bea ");
    expect(div.querySelector("[role=listbox]")).toBeNull();
    expect(seen.filter((r) => r.method === "POST")).toEqual([]);

    type(input, "hi @Bea and @");
    key({ key: "ArrowUp" }, input);
    const last = options().at(-1)![0];
    key({ key: "Tab" }, input);
    expect(input.value).toBe(`hi @Bea and ${last} `);

    type(input, "x @B");
    key({ key: "Escape" }, input);
    expect(div.querySelector("[role=listbox]")).toBeNull();
    expect(left).toBe(0);
    key({ key: "Enter" }, input);
    await settle();
    expect(seen.find((r) => r.method === "POST" && r.path === "/groups/g1/messages")?.body).toMatchObject({ text: "x @B" });
  });

  it("shows each reaction's count and the player's own; pressing a chip toggles it", async () => {
    const { div } = mount(<GroupView meId="me" group={GROUP} channel={channel()} annotate={annotate} onBack={() => undefined} />);
    await settle();
    const chips = () =>
      [...div.querySelectorAll<HTMLButtonElement>("[data-testid=reaction-chip]")].map((c) => [c.textContent, c.getAttribute("aria-pressed")]);
    expect(chips()).toEqual([
      ["🔥2", "true"],
      ["👍1", "false"],
    ]);
    expect(div.querySelector("[data-testid=reaction-chip]")?.getAttribute("aria-label")).toBe(
      "🔥 2, yours among them. Press to take yours back",
    );
    click(div.querySelector("[data-testid=reaction-chip]"));
    await settle();
    expect(seen.at(-1)).toMatchObject({ method: "POST", path: "/group-message/m1/react", body: { emoji: "🔥" } });
    expect(chips()).toEqual([["🔥1", "false"]]);
  });

  it("Escape closes the reaction menu first and gives the focus back to its button", async () => {
    let left = 0;
    // Stands for the window's own Escape handling (back to the chat), which leaves a handled key alone.
    const windowEscape = vi.fn((e: KeyboardEvent) => e.defaultPrevented);
    window.addEventListener("keydown", windowEscape);
    try {
      const { div } = mount(<GroupView meId="me" group={GROUP} channel={channel()} annotate={annotate} onBack={() => left++} />);
      await settle();
      const toggle = div.querySelector<HTMLButtonElement>(".menu-toggle")!;
      click(toggle);
      const menu = div.querySelector<HTMLElement>("[role=menu]")!;
      expect(menu).not.toBeNull();
      expect(document.activeElement).toBe(menu.querySelector("button"));
      key({ key: "ArrowRight" });
      expect(document.activeElement).toBe(menu.querySelectorAll("button")[1]);
      const ev = key({ key: "Escape" });
      expect(ev.defaultPrevented).toBe(true);
      expect(div.querySelector("[role=menu]")).toBeNull();
      expect(windowEscape.mock.results.every((r) => r.value === true)).toBe(true);
      expect(document.activeElement).toBe(toggle);
      expect(left).toBe(0);
    } finally {
      window.removeEventListener("keydown", windowEscape);
    }
  });
});

describe("direct conversation", () => {
  it("keeps a picture message's delivery mark and shows raw HTML as text", async () => {
    fakeService((req) =>
      req.path === "/dm/b?limit=50"
        ? { body: { messages: [{ id: "d1", from: "me", to: "b", text: "<img src=x onerror=alert(1)> *hi*", reactions: [] }] } }
        : { body: {} },
    );
    const { div } = mount(
      <DmView meId="me" friend={testFriend({ id: "f1", userId: "b", displayName: "Bo" })} readReceipts channel={channel()} annotate={annotate} onBack={() => undefined} />,
    );
    await settle();
    const text = div.querySelector(".msg-text")!;
    expect(text.querySelector("img")).toBeNull();
    expect(text.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(text.querySelector("em")?.textContent).toBe("hi");
    expect(div.querySelector("[data-testid=delivery-mark]")?.textContent).toBe("✓");
  });
});

describe("reaction chips", () => {
  it("counts per emoji in order of first use and marks the player's own", () => {
    expect(
      reactionChips(
        [
          { emoji: "👍", userId: "a" },
          { emoji: "🔥", userId: "me" },
          { emoji: "👍", userId: "me" },
          { emoji: "👍", userId: "c" },
        ],
        "me",
      ),
    ).toEqual([
      { emoji: "👍", count: 3, mine: true },
      { emoji: "🔥", count: 1, mine: true },
    ]);
    expect(reactionChips([{ emoji: "😂", userId: "a" }], "me")).toEqual([{ emoji: "😂", count: 1, mine: false }]);
  });
});
