import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { emptyChat, type ChatState } from "../chat/types";
import type { UserRecord } from "../foundation";
import type { ChatFlow, ChatVoice } from "../chat/useChatFlow";
import { click, fakeHost, loopbackService, mount, sse, unmountAll, until, ChatInRoot, testUser } from "../test-support";
import type { DetectorHandlers, VoiceSpeech } from "./useHandsFree";

vi.setConfig({ testTimeout: 30000 });

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  fakeHost({ capture_screen: () => "data:image/jpeg;base64,SHOT" });
  service.reset();
  service.json("GET /me", { user: { id: "u1", voiceUsage: { used: 30, limit: 30, blocked: true } }, usage: null });
  service.route("POST /chat", (_q, res) => sse(res, [{ type: "delta", text: "Use the lever." }]));
});
afterEach(unmountAll);

/** A detector the test drives: it records what the flow does with it and hands out its handlers. */
function fakeDetectors(fail = false) {
  const made: { mic: string; handlers: DetectorHandlers; calls: string[] }[] = [];
  const makeDetector = vi.fn(async (mic: string, handlers: DetectorHandlers) => {
    if (fail) throw new Error("no microphone");
    const d = { mic, handlers, calls: [] as string[] };
    made.push(d);
    return {
      start: async () => void d.calls.push("start"),
      pause: () => void d.calls.push("pause"),
      destroy: () => void d.calls.push("destroy"),
    };
  });
  return { made, makeDetector };
}

function fakeSpeech() {
  const s = { on: false, calls: [] as string[] };
  const speech: VoiceSpeech = {
    speaking: () => s.on,
    interrupt: () => {
      s.calls.push("interrupt");
      s.on = false;
    },
    stop: () => {
      s.calls.push("stop");
      s.on = false;
    },
  };
  return { s, speech };
}

const speechOf = (seconds: number) => Float32Array.from({ length: seconds * 16000 }, (_, i) => 0.3 * Math.sin(i / 5));

const baseUser: UserRecord = testUser({ id: "u1", email: "a@b.c", displayName: "Ana", persona: "default", voiceUsage: { used: 3, limit: 30, blocked: false } });

function setup(voice: Partial<ChatVoice> = {}, user: UserRecord = baseUser) {
  const probe = { chat: emptyChat(), user, flow: null as ChatFlow | null };
  function Harness() {
    const [chat, setChat] = useState<ChatState>(emptyChat());
    const [u, setUser] = useState(user);
    Object.assign(probe, { chat, user: u });
    return (
      <ChatInRoot
        user={u}
        usage={null}
        chat={chat}
        setChat={setChat}
        onUserUpdate={setUser}
        onUsageChange={() => undefined}
        capture={async () => "data:image/jpeg;base64,SHOT"}
        voice={{ micId: "mic-42", bargeIn: false, ...voice }}
        onFlow={(f) => (probe.flow = f)}
      />
    );
  }
  const view = mount(<Harness />);
  const button = () => view.div.querySelector<HTMLButtonElement>(".voice-button")!;
  return { ...view, probe, button };
}

const transcribeCalls = () => service.requests.filter((r) => r.path === "/transcribe");
const chatCalls = () => service.requests.filter((r) => r.path === "/chat");

describe("hands-free voice input", () => {
  it("turns an utterance into a WAV upload and asks its text like a typed question", async () => {
    service.json("POST /transcribe", { text: "  where is the key?  ", voiceUsage: { used: 4, limit: 30, blocked: false } });
    const { made, makeDetector } = fakeDetectors();
    const v = setup({ makeDetector });
    expect(v.button().dataset.voice).toBe("off");
    expect(v.button().title).toBe("Hands-free mode (continuous conversation)");
    click(v.button());
    await until(() => made.length === 1, "detector made");
    expect(made[0].mic).toBe("mic-42");
    expect(v.button().dataset.voice).toBe("on");
    expect(v.button().title).toBe("Hands-free mode active — click to stop");

    act(() => made[0].handlers.onSpeechStart());
    expect(v.button().dataset.voice).toBe("speaking");
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => chatCalls().length === 1, "question asked");
    const body = transcribeCalls()[0].body as { audio: string; mime: string; lang: string };
    expect(body.mime).toBe("audio/wav");
    expect(body.lang).toBe("en");
    const wav = Buffer.from(body.audio, "base64");
    expect(wav.subarray(0, 4).toString()).toBe("RIFF");
    expect(wav.length).toBe(44 + 2 * 16000);
    const messages = (chatCalls()[0].body as { messages: { content: string }[] }).messages;
    expect(messages.at(-1)!.content).toBe("where is the key?");
    expect(v.probe.user.voiceUsage).toEqual({ used: 4, limit: 30, blocked: false });
    await until(() => v.button().dataset.voice === "on", "listening again");
  });

  it.each([
    ["a blank transcription asks nothing", { text: "   " }, speechOf(1)],
    ["an utterance under 2,000 bytes is not sent", { text: "never" }, speechOf(0.05)],
  ])("%s", async (_name, answer, audio) => {
    service.json("POST /transcribe", answer);
    const { made, makeDetector } = fakeDetectors();
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(audio));
    await until(() => v.button().dataset.voice === "on");
    await act(async () => {});
    expect(service.sent.filter((k) => k === "POST /chat")).toEqual([]);
    expect(v.probe.chat.messages).toHaveLength(0);
  });

  it("the first spoken question carries the attached screenshot and clears it", async () => {
    service.json("POST /transcribe", { text: "what is this" });
    const { made, makeDetector } = fakeDetectors();
    const v = setup({ makeDetector });
    click(v.div.querySelector(".composer-shot"));
    await until(() => !!v.div.querySelector(".attachment"), "attachment");
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => chatCalls().length === 1);
    expect((chatCalls()[0].body as { image: string }).image).toBe("data:image/jpeg;base64,SHOT");
    expect(v.div.querySelector(".attachment")).toBeNull();
  });

  it.each([
    ["with its limit", { error: "voice_quota", limit: 30, used: 30 }, "Daily voice limit reached (30 messages). Resets tomorrow. Text chat still works."],
    ["without a limit", { error: "voice_quota" }, "Daily voice limit reached (? messages). Resets tomorrow. Text chat still works."],
  ])("a voice-quota refusal %s ends the mode and says so", async (_n, refusal, text) => {
    service.json("POST /transcribe", refusal, 429);
    const { made, makeDetector } = fakeDetectors();
    const { s, speech } = fakeSpeech();
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const v = setup({ makeDetector, speech });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => v.probe.chat.messages.length === 1, "error entry");
    expect(v.probe.chat.messages[0]).toMatchObject({ role: "assistant", isError: true, content: text });
    expect(made[0].calls).toContain("destroy");
    expect(s.calls).toContain("stop");
    expect(err.mock.calls.some((c) => String(c[0]).startsWith("transcribe failed:"))).toBe(true);
    // The refreshed user record says blocked: the button turns to the blocked sign.
    await until(() => v.button().textContent === "🚫", "blocked sign");
    expect(v.button().disabled).toBe(true);
    expect(v.button().title).toBe("Voice limit reached — try again tomorrow");
    err.mockRestore();
  });

  it.each([
    [
      "a language the server cannot recognise",
      422,
      { error: "voice_language", language: "en" },
      "Voice input in this language is not available on this server: its speech recognition understands English only. The server's operator can set a speech provider (HINTO_STT_URL) that understands every language.",
    ],
    ["no recogniser on the server", 503, { error: "Speech recognition is not available on this server.", unavailable: true }, "Voice input is not available on this server."],
  ])("%s ends the mode and says so", async (_n, status, refusal, text) => {
    service.json("POST /transcribe", refusal, status);
    const { made, makeDetector } = fakeDetectors();
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => v.probe.chat.messages.length === 1, "error entry");
    expect(v.probe.chat.messages[0]).toMatchObject({ role: "assistant", isError: true, content: text });
    expect(made[0].calls).toContain("destroy");
    expect(v.button().dataset.voice).toBe("off");
    err.mockRestore();
  });

  it("an utterance the recogniser was not sure of is said to be not understood, and listening goes on", async () => {
    service.json("POST /transcribe", { error: "voice_not_understood" }, 422);
    const { made, makeDetector } = fakeDetectors();
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => v.probe.chat.messages.length === 1, "error entry");
    expect(v.probe.chat.messages[0]).toMatchObject({ isError: true, content: "Sorry, that was not understood. Please say it again." });
    expect(chatCalls()).toHaveLength(0);
    expect(made[0].calls).not.toContain("destroy");
    await until(() => v.button().dataset.voice === "on");
    err.mockRestore();
  });

  it("another transcription failure is logged, shows nothing and listening goes on", async () => {
    service.json("POST /transcribe", { error: "boom" }, 502);
    const { made, makeDetector } = fakeDetectors();
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => err.mock.calls.some((c) => c[0] === "transcribe failed: boom"), "logged");
    expect(v.probe.chat.messages).toHaveLength(0);
    expect(made[0].calls).not.toContain("destroy");
    await until(() => v.button().dataset.voice === "on");
    err.mockRestore();
  });

  it("switching on while blocked adds the blocked entry and stays off", async () => {
    const { makeDetector } = fakeDetectors();
    const v = setup({ makeDetector }, { ...baseUser, voiceUsage: { used: 30, limit: 30, blocked: true } });
    expect(v.button().disabled).toBe(true);
    act(() => v.probe.flow!.handsFree.toggleHandsFree());
    expect(v.probe.chat.messages.map((m) => [m.content, m.isError])).toEqual([["Voice limit reached — try again tomorrow", true]]);
    expect(makeDetector).not.toHaveBeenCalled();
  });

  it.each([
    [false, [], "on"],
    [true, ["interrupt"], "speaking"],
  ])("with barge-in %s, talking over a spoken answer: speech calls %o, button %s", async (bargeIn, calls, look) => {
    const { made, makeDetector } = fakeDetectors();
    const { s, speech } = fakeSpeech();
    const v = setup({ makeDetector, speech, bargeIn });
    click(v.button());
    await until(() => made.length === 1);
    s.on = true;
    act(() => made[0].handlers.onSpeechStart());
    expect(s.calls).toEqual(calls);
    expect(v.button().dataset.voice).toBe(look);
  });

  it("drops an utterance that ends while a question is in flight", async () => {
    let finish!: () => void;
    service.route("POST /chat", (_q, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(`data: ${JSON.stringify({ type: "delta", text: "Thinking" })}\n\n`);
      finish = () => res.end();
    });
    service.json("POST /transcribe", { text: "first" });
    const { made, makeDetector } = fakeDetectors();
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => made.length === 1);
    act(() => made[0].handlers.onSpeechEnd(speechOf(1)));
    await until(() => chatCalls().length === 1 && !!finish, "first question streaming");
    await act(async () => made[0].handlers.onSpeechEnd(speechOf(1)));
    expect(service.sent.filter((k) => k === "POST /transcribe")).toHaveLength(1);
    finish();
  });

  it("switching off pauses the detector and stops speech; on again restarts the same detector", async () => {
    const { made, makeDetector } = fakeDetectors();
    const { s, speech } = fakeSpeech();
    const v = setup({ makeDetector, speech });
    click(v.button());
    await until(() => made.length === 1);
    click(v.button());
    expect(made[0].calls).toEqual(["pause"]);
    expect(s.calls).toEqual(["stop"]);
    expect(v.button().dataset.voice).toBe("off");
    click(v.button());
    await until(() => made[0].calls.includes("start"));
    expect(makeDetector).toHaveBeenCalledTimes(1);
    v.unmount();
    expect(made[0].calls.at(-1)).toBe("destroy");
  });

  it("a detector that cannot be made is logged; the mode stays on and the next switch-on tries again", async () => {
    const { makeDetector } = fakeDetectors(true);
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const v = setup({ makeDetector });
    click(v.button());
    await until(() => err.mock.calls.some((c) => c[0] === "VAD init failed: no microphone"), "logged");
    expect(v.button().dataset.voice).toBe("on");
    click(v.button());
    click(v.button());
    await until(() => makeDetector.mock.calls.length === 2, "second attempt");
    err.mockRestore();
  });
});
