// The question flow on its own, with no view on screen: what the voice shortcut and the gamepad
// panel rely on. The real stream client talks to a small service on loopback.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerResponse } from "node:http";
import { createQuestionFlow, type QuestionFlowDeps, type QuestionState } from "./questionFlow";
import { emptyChat, type ChatState } from "./types";
import { AnswerSpeaker } from "../speech/answerSpeech";
import { setAudioMaker } from "../speech/playback";
import { fakeHost, localizer, loopbackService, sse, until } from "../test-support";

vi.setConfig({ testTimeout: 30000 });

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  fakeHost();
  service.reset();
  service.json("GET /me", { user: { id: "u1" }, usage: { limit: 20, remaining: 5 } });
});

const SHOT = "data:image/jpeg;base64,SHOT";

/** A flow over a plain chat variable, recording every state it announces. */
function makeFlow(over: Partial<QuestionFlowDeps> = {}) {
  const box = { chat: emptyChat() as ChatState, usage: null as unknown };
  const deps: QuestionFlowDeps = {
    get chat() {
      return box.chat;
    },
    setChat: (update) => void (box.chat = update(box.chat)),
    t: localizer().translate,
    lang: "en",
    gameContext: "Hades",
    onUserUpdate: () => undefined,
    onUsageChange: (u) => void (box.usage = u),
    capture: async () => SHOT,
    ...over,
  };
  const flow = createQuestionFlow(() => deps);
  const seen: QuestionState[] = [];
  flow.subscribe(() => seen.push(flow.getState()));
  const contents = () => box.chat.messages.map((m) => [m.role, m.content, m.imageData]);
  return { flow, box, seen, contents };
}

const chatBodies = () => service.requests.filter((r) => r.path === "/chat").map((r) => r.body as Record<string, unknown>);

describe("question flow without a view", () => {
  it("a quick ask captures, asks the key's text with the shot, and stays busy until the answer is over", async () => {
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "Left door." }]));
    const { flow, box, seen, contents } = makeFlow();
    await flow.quickAsk("chat.suggest.where");
    const text = localizer().translate("chat.suggest.where");
    expect(contents()).toEqual([
      ["user", text, SHOT],
      ["assistant", "Left door.", null],
    ]);
    expect(chatBodies()).toMatchObject([{ image: SHOT, gameContext: "Hades", messages: [{ role: "user", content: text }] }]);
    // Busy from the capture to the end of the answer, then idle; never idle in between.
    expect(seen[0]).toMatchObject({ capturing: true, answering: false });
    expect(seen.slice(1, -1).every((s) => s.capturing)).toBe(true);
    expect(seen.some((s) => s.answering)).toBe(true);
    expect(flow.getState()).toEqual({ draft: "", attachment: null, answering: false, capturing: false });
    await until(() => expect(box.usage).toEqual({ limit: 20, remaining: 5 }), "usage refresh");
  });

  it("a failed capture asks nothing and leaves the flow idle", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { flow, contents } = makeFlow({ capture: () => Promise.reject(new Error("no display")) });
    await flow.quickAsk("chat.suggest.where");
    expect(contents()).toEqual([]);
    expect(flow.getState().capturing).toBe(false);
    expect(error).toHaveBeenCalledWith("quick ask failed: no display");
    error.mockRestore();
  });

  it("asks the draft, refuses a second question meanwhile, and Stop keeps what arrived", async () => {
    let res!: ServerResponse;
    service.route("POST /chat", (_q, r) => {
      res = r;
      sse(r, [{ type: "delta", text: "Part" }], false);
    });
    const speech = new AnswerSpeaker({ readAloud: () => false, volume: () => 1, lang: () => "en" });
    vi.spyOn(speech, "bargeIn");
    vi.spyOn(speech, "readAloud").mockResolvedValue();
    const capture = vi.fn(async () => SHOT);
    const { flow, box } = makeFlow({ speech, capture });
    flow.setDraft("  where?  ");
    flow.attach(SHOT);
    expect(await flow.ask("   ", null)).toBe(false);
    const first = flow.ask();
    expect(flow.getState()).toMatchObject({ draft: "", attachment: null, answering: true });
    expect(await flow.ask("another")).toBe(false);
    await flow.quickAsk("chat.suggest.solve");
    expect(capture).not.toHaveBeenCalled();
    await until(() => box.chat.messages[1]?.content === "Part", "first piece");
    flow.stop();
    expect(await first).toBe(true);
    expect(speech.bargeIn).toHaveBeenCalledOnce();
    expect(box.chat.messages.map((m) => [m.content, m.imageData, m.interrupted])).toEqual([
      ["where?", SHOT, undefined],
      ["Part", null, true],
    ]);
    expect(chatBodies()).toHaveLength(1);
    expect(flow.getState().answering).toBe(false);
    res.end();

    flow.readAloud();
    expect(speech.readAloud).toHaveBeenCalledWith(box.chat.messages);
  });

  it("an answer whose stream fails while it is read aloud stops speaking and clears the speaking mark", async () => {
    let res!: ServerResponse;
    service.route("POST /chat", (_q, r) => {
      res = r;
      sse(r, [{ type: "delta", text: "Go left at the fork. Then take the stairs. " }], false);
    });
    // The real clip player on an audio element that sounds until it is paused.
    const sounding: { src: string; paused: boolean }[] = [];
    const restore = setAudioMaker(() => {
      const audio = Object.assign(new EventTarget(), {
        src: "",
        volume: 1,
        currentTime: 0,
        paused: true,
        play() {
          audio.paused = false;
          sounding.push(audio);
          queueMicrotask(() => audio.dispatchEvent(new Event("playing")));
        },
        pause() {
          audio.paused = true;
        },
      });
      return audio;
    });
    try {
      const clips: { text: string; give: () => void }[] = [];
      const speech = new AnswerSpeaker({
        readAloud: () => true,
        volume: () => 1,
        lang: () => "en",
        fetchClip: (text) => new Promise<Blob>((resolve) => clips.push({ text, give: () => resolve(new Blob([text])) })),
      });
      const marks: boolean[] = [];
      speech.onSpeakingChange((on) => marks.push(on));
      const { flow, box } = makeFlow({ speech });
      const asked = flow.ask("which way?");
      await until(() => clips.length === 2, "both sentences' clips asked for");
      expect(clips.map((c) => c.text)).toEqual(["Go left at the fork.", "Then take the stairs."]);
      clips[0].give();
      await until(() => speech.speaking, "the first sentence sounding");

      res.write(`data: ${JSON.stringify({ type: "error", error: "The model stopped answering." })}\n\n`);
      res.end();
      expect(await asked).toBe(true);
      expect(box.chat.messages[1]).toMatchObject({ isError: true });
      expect(speech.speaking).toBe(false);
      expect(marks).toEqual([true, false]);
      expect(sounding.map((a) => a.paused)).toEqual([true]);
      // The second sentence's clip arrives after the failure: it is never played.
      clips[1].give();
      await new Promise((r) => setTimeout(r, 0));
      expect(sounding).toHaveLength(1);
      expect(speech.speaking).toBe(false);
    } finally {
      setAudioMaker(restore);
    }
  });

  it("retry asks a failed question again in place of the failed pair", async () => {
    service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "Now it works." }]));
    const { flow, box, contents } = makeFlow();
    box.chat = {
      ...emptyChat(),
      messages: [
        { id: "q1", role: "user", content: "why?", imageData: null, videoId: null },
        { id: "a1", role: "assistant", content: "Failed", imageData: null, videoId: null, isError: true },
      ],
    };
    expect(await flow.retry("q1")).toBe(false);
    expect(await flow.retry("a1")).toBe(true);
    expect(contents()).toEqual([
      ["user", "why?", null],
      ["assistant", "Now it works.", null],
    ]);
    expect(box.chat.messages.map((m) => m.id)).not.toContain("a1");
  });
});
