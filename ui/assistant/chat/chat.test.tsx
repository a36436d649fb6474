import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { emptyChat, type ChatState } from "./types";
import type { UsageRecord, UserRecord } from "../foundation";
import { questionGame } from "../../game";
import { quotaText } from "./ChatView";
import { loadLatestConversation, openConversation, startNewChat, type ChatUpdate } from "./state";
import { click, fakeHost, loopbackService, mount, sse, type, unmountAll, until, ChatInRoot, testUser } from "../test-support";
import { localizer } from "../test-support";

vi.setConfig({ testTimeout: 30000 });

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  service.reset();
  service.json("GET /me", { user: { id: "u1", persona: "default" }, usage: { limit: 20, remaining: 2 } });
});
afterEach(unmountAll);

const user: UserRecord = testUser({ id: "u1", email: "a@b.c", displayName: "Ana", persona: "default" });

interface Probe {
  chat: ChatState;
  setChat: ChatUpdate;
  usage: UsageRecord | null;
  user: UserRecord;
}

function Harness(p: { probe: Probe; initial?: ChatState; detected?: string; category?: string; persona?: string }) {
  const [chat, setChat] = useState<ChatState>(p.initial ?? emptyChat());
  const [usage, setUsage] = useState<UsageRecord | null>(null);
  const [u, setUser] = useState<UserRecord>({ ...user, persona: p.persona ?? "default" });
  Object.assign(p.probe, { chat, setChat, usage, user: u });
  return (
    <ChatInRoot
      user={u}
      usage={usage}
      chat={chat}
      setChat={setChat}
      onUserUpdate={setUser}
      onUsageChange={setUsage}
      detectedGame={p.detected ? { name: p.detected } : null}
      gameContext={questionGame(p.category, p.detected)}
    />
  );
}

function setup(opts: Partial<Parameters<typeof Harness>[0]> = {}) {
  const probe = {} as Probe;
  const view = mount(<Harness probe={probe} {...opts} />);
  const input = view.div.querySelector<HTMLInputElement>(".composer-input")!;
  const ask = (text: string) => {
    type(input, text);
    click(view.div.querySelector<HTMLButtonElement>(".composer-send")!);
  };
  return {
    ...view,
    probe,
    input,
    ask,
    /** The send button; while an answer streams it gives way to Stop. */
    get send() {
      return view.div.querySelector<HTMLButtonElement>(".composer-send")!;
    },
  };
}

const chatRequests = () => service.requests.filter((r) => r.path === "/chat");

describe("asking", () => {
  it("streams the answer into the entry, sends history, and refreshes usage", async () => {
    fakeHost();
    service.route("POST /chat", (_q, res) =>
      sse(res, [{ type: "delta", text: "Go **north**" }, { type: "meta", conversationId: "c1" }, { type: "delta", text: "." }]),
    );
    const { div, probe, ask, input } = setup({ detected: "Hades" });
    ask("  where now?  ");
    expect(input.value).toBe("");
    await until(() => expect(probe.usage).toEqual({ limit: 20, remaining: 2 }), "usage refresh");
    expect(probe.chat.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "where now?"],
      ["assistant", "Go **north**."],
    ]);
    expect(probe.chat.conversationId).toBe("c1");
    expect(div.querySelector(".entry-assistant strong")?.textContent).toBe("north");
    expect(div.querySelector(".quota-line")?.textContent).toBe("2 requests left today.");
    expect(document.activeElement).toBe(input);
    const [req] = chatRequests();
    expect(req.auth).toBe("Bearer tok");
    expect(req.body).toEqual({
      messages: [{ role: "user", content: "where now?" }],
      spoilerLevel: "hint",
      gameContext: "Hades",
      lang: "en",
    });

    // The follow-up carries the conversation id, the earlier entries and the chosen level.
    click(div.querySelector('[data-level="recommend"]'));
    ask("and then?");
    await until(() => chatRequests().length === 2 && probe.chat.messages[3]?.content === "Go **north**.");
    expect(chatRequests()[1].body).toMatchObject({
      conversationId: "c1",
      spoilerLevel: "recommend",
      messages: [
        { role: "user", content: "where now?" },
        { role: "assistant", content: "Go **north**." },
        { role: "user", content: "and then?" },
      ],
    });
  });

  it("ignores empty questions and a second question while answering", async () => {
    fakeHost();
    let finish: () => void = () => {};
    service.route("POST /chat", (_q, res) => {
      sse(res, [{ type: "delta", text: "partial" }], false);
      finish = () => res.end();
    });
    const view = setup();
    const { probe, ask, input } = view;
    ask("   ");
    expect(view.send.disabled).toBe(true);
    expect(probe.chat.messages).toHaveLength(0);

    ask("first");
    await until(() => probe.chat.messages[1]?.content === "partial");
    type(input, "second");
    expect(view.send).toBeNull();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    finish();
    await until(() => view.send && !view.send.disabled);
    expect(chatRequests()).toHaveLength(1);
    expect(probe.chat.messages).toHaveLength(2);
  });

  it("turns failures into the entry's error text, replacing streamed text", async () => {
    fakeHost();
    const { div, probe, ask } = setup();
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "half an ans" }, { type: "error", error: "engine down" }]));
    ask("q1");
    await until(() => probe.chat.messages[1]?.isError === true);
    expect(probe.chat.messages[1].content).toBe("engine down");
    expect(div.querySelector(".entry-error .md-error")?.textContent).toBe("engine down");
    expect(div.querySelector(".entry-error .entry-copy")).toBeNull();

    service.json("POST /chat", { error: "quota", used: 20, limit: 20 }, 429);
    ask("q2");
    await until(() => probe.chat.messages[3]?.isError === true);
    expect(probe.chat.messages[3].content).toBe(localizer().translate("err.quota_full", { used: "20", limit: "20" }));

    fakeHost({ "secret.get": () => null });
    ask("q3");
    await until(() => probe.chat.messages[5]?.isError === true);
    expect(probe.chat.messages[5].content).toBe("Session expired, please sign in again.");
    expect(chatRequests()).toHaveLength(2);
  });

  it("Stop ends the stream, keeps what arrived and frees the composer", async () => {
    fakeHost();
    let closed = false;
    service.route("POST /chat", (_q, res) => {
      sse(res, [{ type: "meta", conversationId: "c9" }, { type: "delta", text: "Head **north** past" }], false);
      res.on("close", () => (closed = true));
    });
    const view = setup();
    view.ask("where?");
    await until(() => view.probe.chat.messages[1]?.content === "Head **north** past");
    const stop = view.div.querySelector<HTMLButtonElement>(".composer-stop")!;
    expect(stop.textContent).toBe("Stop");
    click(stop);
    await until(() => view.send !== null, "send is back");
    await until(() => closed, "the request is closed");
    expect(view.probe.chat.messages[1]).toMatchObject({ content: "Head **north** past", interrupted: true });
    expect(view.probe.chat.messages[1].isError).toBeFalsy();
    expect(view.probe.chat.conversationId).toBe("c9");
    expect(view.div.querySelector(".entry-interrupted")?.textContent).toBe("Interrupted — this answer did not finish.");
    expect(view.div.querySelector(".entry-retry")).toBeNull();
  });

  it("Retry asks a failed question again in place of the failed pair", async () => {
    fakeHost();
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "error", error: "engine down" }]));
    const view = setup();
    view.ask("what now?");
    await until(() => view.div.querySelector(".entry-retry") !== null, "the retry button");
    expect(view.div.querySelector(".entry-retry")?.textContent).toBe("Retry");

    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "Try the lever." }]));
    click(view.div.querySelector(".entry-retry"));
    await until(() => view.probe.chat.messages[1]?.content === "Try the lever.");
    expect(view.probe.chat.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "what now?"],
      ["assistant", "Try the lever."],
    ]);
    // The second request carries the question once, not the failure.
    expect((chatRequests()[1].body as { messages: unknown[] }).messages).toEqual([{ role: "user", content: "what now?" }]);
    expect(view.div.querySelector(".entry-retry")).toBeNull();
  });

  it("keeps an entry that got no text waiting, without a copy button", async () => {
    fakeHost();
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "meta" }]));
    const { div, probe, ask } = setup();
    ask("anything?");
    await until(() => probe.usage !== null);
    expect(probe.chat.messages[1]).toMatchObject({ content: "" });
    expect(div.querySelector(".entry-assistant .entry-waiting")?.textContent).toBe("…");
    expect(div.querySelector(".entry-copy")).toBeNull();
  });

  it("sends a screenshot-only question as (screenshot) and names the active category's game", async () => {
    fakeHost({ capture_screen: () => "data:image/jpeg;base64,AAAA" });
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "ok" }]));
    const { div, probe, send, input } = setup({ detected: "Hades", category: "Celeste" });
    click(div.querySelector(".composer-shot"));
    await until(() => div.querySelector(".attachment img") !== null, "attachment");
    expect(input.placeholder).toBe("Ask about the screen…");
    expect(send.disabled).toBe(false);
    click(send);
    await until(() => probe.chat.messages[1]?.content === "ok");
    expect(probe.chat.messages[0]).toMatchObject({ content: "(screenshot)", imageData: "data:image/jpeg;base64,AAAA" });
    expect(chatRequests()[0].body).toMatchObject({ image: "data:image/jpeg;base64,AAAA", gameContext: "Celeste" });
    expect(div.querySelector(".attachment")).toBeNull();
  });

  it("asks a suggestion with a fresh screenshot, keeping the buttons disabled meanwhile", async () => {
    const host = fakeHost({ capture_screen: () => "data:image/jpeg;base64,BBBB" });
    let finish: () => void = () => {};
    service.route("POST /chat", (_q, res) => {
      sse(res, [], false);
      finish = () => res.end();
    });
    const { div, probe } = setup({ detected: "Hades" });
    const buttons = [...div.querySelectorAll<HTMLButtonElement>(".suggestion")];
    expect(buttons.map((b) => b.textContent)).toEqual(["📷 What should I do now?", "📷 Where do I go next?", "📷 How do I solve this?"]);
    click(buttons[1]);
    await until(() => chatRequests().length === 1);
    expect(div.querySelector<HTMLButtonElement>(".composer-shot")!.disabled).toBe(true);
    finish();
    await until(() => !div.querySelector<HTMLButtonElement>(".composer-shot")!.disabled);
    expect(probe.chat.messages[0]).toMatchObject({ content: "Where do I go next?", imageData: "data:image/jpeg;base64,BBBB" });
    expect(host.calls.filter((c) => c.cmd === "capture_screen")).toHaveLength(1);
  });

  it("does not mix the service's conversation into a chat started while it streamed", async () => {
    fakeHost();
    let rest: () => void = () => {};
    service.route("POST /chat", (_q, res) => {
      sse(res, [{ type: "delta", text: "one" }], false);
      rest = () => {
        res.write(`data: ${JSON.stringify({ type: "meta", conversationId: "c-old" })}\n`);
        res.end(`data: ${JSON.stringify({ type: "delta", text: " two" })}\n`);
      };
    });
    const { probe, ask } = setup();
    ask("first question");
    await until(() => probe.chat.messages[1]?.content === "one");
    act(() => startNewChat(probe.setChat));
    rest();
    await until(() => probe.usage !== null);
    expect(probe.chat).toEqual({ messages: [], conversationId: null, spoilerLevel: "hint" });
  });
});

describe("conversations", () => {
  it("opens a stored conversation, locking revealing levels for the blind persona", async () => {
    fakeHost();
    const stored = {
      conversation: { id: "c7", spoilerLevel: "spoilers" },
      messages: [
        { role: "user", content: "who dies?", imageData: "data:image/jpeg;base64,CC" },
        { role: "assistant", content: "Everyone.", videoId: "vid" },
      ],
    };
    service.json("GET /conversations/c7", stored);
    let chat: ChatState = emptyChat();
    const set: ChatUpdate = (f) => (chat = f(chat));
    let shown = 0;
    expect(await openConversation("c7", { setChat: set, persona: () => "lore", showChat: () => shown++ })).toBe(true);
    expect(chat.spoilerLevel).toBe("spoilers");
    expect(chat.conversationId).toBe("c7");
    expect(chat.messages.map((m) => [m.role, m.content, m.imageData, m.videoId])).toEqual([
      ["user", "who dies?", "data:image/jpeg;base64,CC", null],
      ["assistant", "Everyone.", null, "vid"],
    ]);
    expect(shown).toBe(1);
    await openConversation("c7", { setChat: set, persona: () => "blind" });
    expect(chat.spoilerLevel).toBe("hint");

    // The latest conversation fills an empty chat only; a question asked meanwhile stays.
    service.json("GET /conversations/latest", stored);
    const asked: ChatState = { messages: [{ id: "m", role: "user", content: "new" }], conversationId: null, spoilerLevel: "hint" };
    chat = asked;
    await loadLatestConversation({ setChat: set, persona: () => "lore" });
    expect(chat).toBe(asked);
    chat = emptyChat();
    await loadLatestConversation({ setChat: set, persona: () => "lore" });
    expect(chat.conversationId).toBe("c7");

    service.json("GET /conversations/gone", { error: "not found" }, 404);
    const before = chat;
    expect(await openConversation("gone", { setChat: set, persona: () => "lore" })).toBe(false);
    expect(chat).toBe(before);
  });
});

describe("stored screenshots and unfinished answers", () => {
  it("fetches a screenshot sent by reference with the session and marks an interrupted answer", async () => {
    fakeHost();
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 0xff, 0xd9]);
    service.json("GET /conversations/c9", {
      conversation: { id: "c9", spoilerLevel: "hint" },
      messages: [
        { role: "user", content: "what is this?", imageUrl: "/conversations/c9/images/4" },
        { role: "assistant", content: "It is a", interrupted: true },
      ],
    });
    service.route("GET /conversations/c9/images/4", (_q, res) => {
      res.writeHead(200, { "Content-Type": "image/jpeg" }).end(jpeg);
    });
    const { probe } = setup();
    expect(await openConversation("c9", { setChat: probe.setChat, persona: () => "lore" })).toBe(true);
    await until(() => !!probe.chat.messages[0]?.imageData);
    expect(probe.chat.messages[0].imageData).toBe(`data:image/jpeg;base64,${jpeg.toString("base64")}`);
    expect(service.requests.find((r) => r.path === "/conversations/c9/images/4")?.auth).toMatch(/^Bearer /);
    expect(probe.chat.messages[1].interrupted).toBe(true);
    await until(() => document.querySelector(".entry-interrupted") !== null);
    expect(document.querySelector(".entry-assistant .entry-interrupted")?.textContent).toBe(
      localizer().translate("chat.interrupted"),
    );
  });
});

describe("quota line", () => {
  const t = localizer().translate;
  it.each([
    [null, null],
    [{ limit: null, remaining: 0 }, null],
    [{ limit: 20, remaining: 3 }, null],
    [{ limit: 20, remaining: 2 }, "2 requests left today."],
    [{ limit: 20, remaining: 1 }, "1 requests left today."],
    [{ limit: 20, remaining: 0 }, "Daily quota used."],
    [{ limit: 20, remaining: -1 }, null],
  ])("%j → %s", (usage, text) => {
    expect(quotaText(usage as UsageRecord | null, t)).toBe(text);
  });
});
