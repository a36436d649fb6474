import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { emptyChat, type ChatState } from "../chat/types";
import { act, useState } from "react";
import { click, fakeHost, loopbackService, mount, sse, type, unmountAll, until, ChatInRoot, testUser } from "../test-support";
import { embedAddress } from "./VideoEmbed";

vi.setConfig({ testTimeout: 30000 });

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  service.reset();
  service.json("GET /me", { user: { id: "u1" }, usage: { limit: 20, remaining: 9 } });
});
afterEach(unmountAll);

function setup(initial: Partial<ChatState> = {}, scanHudNow = vi.fn(async () => ({ level: 3 }))) {
  const probe = {} as { chat: ChatState; setLevel: (l: ChatState["spoilerLevel"]) => void };
  function Harness() {
    const [chat, setChat] = useState<ChatState>({ ...emptyChat(), spoilerLevel: "video", ...initial });
    probe.chat = chat;
    probe.setLevel = (spoilerLevel) => setChat((c) => ({ ...c, spoilerLevel }));
    return (
      <ChatInRoot
        user={testUser({ id: "u1", email: "", displayName: "A" })}
        usage={null}
        chat={chat}
        setChat={setChat}
        onUserUpdate={() => undefined}
        onUsageChange={() => undefined}
        detectedGame={{ name: "Elden Ring" }}
        gameContext="Elden Ring"
        scanHudNow={scanHudNow}
      />
    );
  }
  const view = mount(<Harness />);
  const ask = (text: string) => {
    type(view.div.querySelector(".composer-input"), text);
    click(view.div.querySelector(".composer-send"));
  };
  return { ...view, probe, ask, scanHudNow };
}

describe("video answers", () => {
  it("searches instead of asking: no HUD reading, no /chat, the video embedded under its title", async () => {
    fakeHost();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    service.route("POST /video-search", async (_q, res) => {
      await held;
      res.writeHead(200, { "Content-Type": "application/json" }).end(
        JSON.stringify({ conversationId: "c9", videoId: "aaaaaaaaaa1", title: "Margit **boss** guide" }),
      );
    });
    const { div, probe, ask, scanHudNow } = setup();
    ask("How do I beat Margit?");
    await until(() => expect(div.querySelector(".entry-assistant")?.textContent).toContain("Searching for a video…"));
    release();
    await until(() => expect(div.querySelector("iframe")).not.toBeNull(), "embedded player");
    const frame = div.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://www.youtube-nocookie.com/embed/aaaaaaaaaa1");
    expect(frame.title).toBe("YouTube video");
    expect(frame.getAttribute("allow")).toBe(
      "accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; fullscreen",
    );
    expect(frame.hasAttribute("allowfullscreen")).toBe(true);
    expect(frame.getAttribute("sandbox")).not.toMatch(/allow-top-navigation/);
    expect(div.querySelector(".entry-assistant strong")?.textContent).toBe("boss");
    expect(probe.chat.conversationId).toBe("c9");
    expect(probe.chat.messages[1]).toMatchObject({ videoId: "aaaaaaaaaa1", content: "Margit **boss** guide" });
    const req = service.requests.find((r) => r.path === "/video-search")!;
    expect(req.body).toEqual({ query: "How do I beat Margit?", gameContext: "Elden Ring", lang: "en" });
    expect(service.requests.some((r) => r.path === "/chat")).toBe(false);
    expect(scanHudNow).not.toHaveBeenCalled();
  });

  it("no video says why, goes back to the last text level and answers in text on request; a refusal shows its text", async () => {
    fakeHost();
    service.json("POST /video-search", { conversationId: "c1" });
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "Go left at the bonfire." }]));
    const { div, probe, ask } = setup({ conversationId: "c1", textLevel: "walkthrough" });
    ask("what now");
    await until(() => expect(probe.chat.messages[1]?.videoMissed).toBe(true));
    expect(probe.chat.messages[1].isError).toBeFalsy();
    expect(probe.chat.messages[1].content).toBe(
      "No video found for this question. Videos come from a curated list that has nothing on this yet. The level is back to your last one.",
    );
    expect(probe.chat.spoilerLevel).toBe("walkthrough");
    expect(div.querySelector("iframe")).toBeNull();
    expect(div.querySelector(".entry-retry")).toBeNull();
    expect(service.requests.find((r) => r.path === "/video-search")!.body).toMatchObject({ conversationId: "c1" });
    await until(() => expect(div.querySelector(".entry-text-answer")).not.toBeNull());
    click(div.querySelector(".entry-text-answer"));
    await until(() => expect(probe.chat.messages[1]?.content).toBe("Go left at the bonfire."));
    expect(probe.chat.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(service.requests.find((r) => r.path === "/chat")!.body).toMatchObject({ spoilerLevel: "walkthrough" });

    service.json("POST /video-search", { error: "Daily question limit reached.", used: 20, limit: 20 }, 429);
    await until(() => expect(service.requests.filter((r) => r.path === "/me").length).toBeGreaterThan(0));
    act(() => probe.setLevel("video"));
    ask("again");
    await until(() => expect(probe.chat.messages[3]?.isError).toBe(true));
    expect(probe.chat.messages[3].content).toContain("20");

    // A server whose curated list is empty says so: no question will ever find a video there.
    service.json("POST /video-search", { conversationId: "c1", reason: "video_list_empty" });
    ask("and now");
    await until(() => expect(probe.chat.messages[5]?.videoMissed).toBe(true));
    expect(probe.chat.messages[5].isError).toBeFalsy();
    expect(probe.chat.messages[5].content).toBe(
      "No video found: this server's video list is empty. Its operator can fill it in or set a video search key.",
    );
  });

  it("only an id of the platform's form becomes an embed address", () => {
    expect(embedAddress("dQw4w9WgXcQ")).toBe("https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ");
    for (const bad of ["", "../x", "a b", "x?autoplay=1", "javascript:alert(1)"]) expect(embedAddress(bad)).toBeNull();
  });
});
