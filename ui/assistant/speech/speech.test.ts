import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loopbackService } from "../test-support";
import { installFakeHost } from "../../host/testing";
import { AnswerSpeaker } from "./answerSpeech";
import { chooseVoice, currentClip, playClip, setAudioMaker, stopSpeech, systemVoices, type ClipAudio } from "./playback";
import { fetchClip } from "./tts";
import { MAX_SPOKEN_CHARS } from "./speakable";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

/** A speaker whose clip fetches and playback the test finishes by hand. */
function rig(opts: { readAloud?: boolean } = {}) {
  const prefs = { readAloud: opts.readAloud ?? true };
  const fetches: { text: string; lang: string; d: ReturnType<typeof deferred<Blob>> }[] = [];
  const plays: { text: string; volume: number; d: ReturnType<typeof deferred<void>> }[] = [];
  const speaker = new AnswerSpeaker({
    readAloud: () => prefs.readAloud,
    volume: () => 0.35,
    lang: () => "de",
    fetchClip: (text, lang) => {
      const d = deferred<Blob>();
      fetches.push({ text, lang, d });
      return d.promise;
    },
    play: async (clip, volume, onStart) => {
      const d = deferred<void>();
      plays.push({ text: await clip.text(), volume, d });
      onStart();
      return d.promise;
    },
  });
  const clip = (i: number) => fetches[i].d.resolve(new Blob([fetches[i].text]));
  return { prefs, speaker, fetches, plays, clip };
}

describe("spoken answer queue", () => {
  it("requests every clip as its sentence completes and plays them strictly in sentence order", async () => {
    const { speaker, fetches, plays, clip } = rig();
    speaker.reset();
    expect(speaker.speakWhileStreaming()).toBe(true);
    speaker.feed("First **one**. Sec");
    expect(fetches.map((f) => f.text)).toEqual(["First one."]);
    speaker.feed("ond one! Third");
    expect(fetches.map((f) => [f.text, f.lang])).toEqual([["First one.", "de"], ["Second one!", "de"]]);
    const finished = speaker.finish("First **one**. Second one! Third", true);
    expect(fetches.map((f) => f.text)).toEqual(["First one.", "Second one!", "Third"]);

    // Later clips arrive first: nothing plays until the first one is there.
    clip(2);
    clip(1);
    await tick();
    expect(plays).toEqual([]);
    clip(0);
    await tick();
    await tick();
    expect(plays.map((p) => p.text)).toEqual(["First one."]);
    expect(plays[0].volume).toBe(0.35);
    expect(speaker.speaking).toBe(true);
    plays[0].d.resolve();
    await tick();
    await tick();
    expect(plays.map((p) => p.text)).toEqual(["First one.", "Second one!"]);
    plays[1].d.resolve();
    await tick();
    await tick();
    plays[2].d.resolve();
    await finished;
    expect(plays.map((p) => p.text)).toEqual(["First one.", "Second one!", "Third"]);
    expect(speaker.speaking).toBe(false);
  });

  it("leaves out a sentence whose clip fails, and never asks for a blank one", async () => {
    const { speaker, fetches, plays, clip } = rig();
    speaker.reset();
    speaker.feed("One. 🎉🎉. Two. Three.");
    expect(fetches.map((f) => f.text)).toEqual(["One.", "Two.", "Three."]);
    fetches[0].d.reject(new Error("HTTP 500"));
    clip(1);
    clip(2);
    const finished = speaker.finish("x", true);
    for (let i = 0; i < 2; i++) {
      await vi.waitFor(() => expect(plays.length).toBe(i + 1));
      plays[i].d.resolve();
    }
    await finished;
    expect(plays.map((p) => p.text)).toEqual(["Two.", "Three."]);
  });

  it("barge-in skips the queued sentences even when their clips have arrived", async () => {
    const { speaker, fetches, plays, clip } = rig();
    speaker.reset();
    speaker.feed("One. Two. Three.");
    fetches.forEach((_, i) => clip(i));
    const finished = speaker.finish("One. Two. Three.", true);
    await vi.waitFor(() => expect(plays.length).toBe(1));
    speaker.bargeIn();
    expect(speaker.cancelled).toBe(true);
    expect(speaker.speaking).toBe(false);
    plays[0].d.resolve();
    await finished;
    expect(plays.length).toBe(1);
  });

  it("skips the rest when read-aloud is switched off mid-answer, and a new question starts clean", async () => {
    const { prefs, speaker, fetches, plays, clip } = rig();
    speaker.reset();
    speaker.feed("One. Two.");
    clip(0);
    clip(1);
    const finished = speaker.finish("One. Two.", true);
    await vi.waitFor(() => expect(plays.length).toBe(1));
    prefs.readAloud = false;
    plays[0].d.resolve();
    await finished;
    expect(plays.length).toBe(1);

    prefs.readAloud = true;
    speaker.reset();
    expect(speaker.cancelled).toBe(false);
    speaker.feed("Three.");
    expect(fetches.at(-1)!.text).toBe("Three.");
  });

  it("reads an answer longer than the service speaks at once in parts, in order", async () => {
    const { speaker, fetches, plays, clip } = rig();
    const sentence = "This sentence is part of a very long answer. ";
    const long = sentence.repeat(250); // 11250 characters
    const done = speaker.readAloud([{ id: "a", role: "assistant", content: long, imageData: null, videoId: null }]);
    await vi.waitFor(() => expect(fetches.length).toBe(1));
    expect(fetches[0].text.length).toBeLessThanOrEqual(5000);
    clip(0);
    await vi.waitFor(() => expect(plays.length).toBe(1));
    expect(fetches.length).toBe(2);
    plays[0].d.resolve();
    clip(1);
    await vi.waitFor(() => expect(plays.length).toBe(2));
    await vi.waitFor(() => expect(fetches.length).toBe(3));
    plays[1].d.resolve();
    clip(2);
    await vi.waitFor(() => expect(plays.length).toBe(3));
    plays[2].d.resolve();
    await done;
    expect(fetches.every((f) => f.text.length <= 5000 && f.text.endsWith("."))).toBe(true);
    expect(fetches.map((f) => f.text).join(" ")).toBe(long.trim());
  });

  it("hands-free mode speaks answers with read-aloud off; neither means nothing is queued", async () => {
    const { speaker, fetches } = rig({ readAloud: false });
    speaker.reset();
    expect(speaker.speakWhileStreaming()).toBe(false);
    speaker.handsFree = () => true;
    expect(speaker.speakWhileStreaming()).toBe(true);
    speaker.feed("Hi there.");
    expect(fetches.length).toBe(1);
  });

  it("an answer spoken by the system synthesizer sets the speaking mark while it talks", async () => {
    const said: string[] = [];
    const end = deferred<void>();
    const speaker = new AnswerSpeaker({
      readAloud: () => true,
      volume: () => 1,
      lang: () => "en",
      speakWhole: async (text, _l, _v, onStart) => {
        said.push(text);
        onStart();
        return end.promise;
      },
    });
    const marks: boolean[] = [];
    speaker.onSpeakingChange((s) => marks.push(s));
    const finished = speaker.finish("## Done\nAll **good** 🎉", false);
    await vi.waitFor(() => expect(said).toEqual(["Done All good"]));
    end.resolve();
    await finished;
    expect(marks).toEqual([true, false]);
  });
});

/** An audio element double whose playback the test drives. */
class FakeAudio extends EventTarget implements ClipAudio {
  src = "";
  volume = 1;
  currentTime = 3;
  paused = true;
  refuse = false;
  play() {
    if (this.refuse) return Promise.reject(new Error("NotAllowedError"));
    this.paused = false;
    queueMicrotask(() => this.dispatchEvent(new Event("playing")));
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

describe("playClip and stopSpeech", () => {
  let made: FakeAudio[];
  let restore: () => ClipAudio;
  beforeEach(() => {
    made = [];
    restore = setAudioMaker(() => {
      const a = new FakeAudio();
      made.push(a);
      return a;
    });
  });
  afterEach(() => void setAudioMaker(restore));

  it("clamps the volume, reports the start, and completes when the clip ends", async () => {
    let started = false;
    const done = playClip(new Blob(["a"]), 1.5, () => (started = true));
    expect(made[0].volume).toBe(1);
    expect(made[0].src).toMatch(/^blob:/);
    await vi.waitFor(() => expect(started).toBe(true));
    expect(currentClip()).toBe(made[0]);
    made[0].dispatchEvent(new Event("ended"));
    await done;
    expect(currentClip()).toBeNull();
  });

  it("stopSpeech pauses and rewinds the current clip and lets its step complete", async () => {
    const cancel = vi.fn();
    (globalThis as { speechSynthesis?: unknown }).speechSynthesis = { cancel };
    try {
      const done = playClip(new Blob(["a"]), -1);
      expect(made[0].volume).toBe(0);
      stopSpeech();
      await done;
      expect(made[0].paused).toBe(true);
      expect(made[0].currentTime).toBe(0);
      expect(cancel).toHaveBeenCalled();
      expect(currentClip()).toBeNull();
    } finally {
      delete (globalThis as { speechSynthesis?: unknown }).speechSynthesis;
    }
  });

  it("a clip the player refuses ends its step as if played", async () => {
    const orig = setAudioMaker(() => Object.assign(new FakeAudio(), { refuse: true }));
    try {
      await playClip(new Blob(["a"]), 0.5);
      expect(currentClip()).toBeNull();
    } finally {
      setAudioMaker(orig);
    }
  });
});

describe("system voices", () => {
  const voices = [{ lang: "de-DE" }, { lang: "EN-gb" }, { lang: "en-US" }, { lang: "tr" }];
  it.each([
    ["en", "en-US"],
    ["fr", "en-US"],
    ["tr", "tr"],
  ])("interface %s picks %s", (lang, want) => {
    expect(chooseVoice(voices, lang)?.lang).toBe(want);
  });
  it("falls back to the same two letters, or to none", () => {
    expect(chooseVoice([{ lang: "de-DE" }, { lang: "en-GB" }], "it")?.lang).toBe("en-GB");
    expect(chooseVoice([{ lang: "de-DE" }], "es")).toBeNull();
  });

  it("waits for a list that is still loading, and gives up after the limit", async () => {
    vi.useFakeTimers();
    try {
      let list: { lang: string }[] = [];
      const synth = Object.assign(new EventTarget(), { getVoices: () => list }) as unknown as SpeechSynthesis;
      const late = systemVoices(synth);
      list = [{ lang: "en-US" }];
      synth.dispatchEvent(new Event("voiceschanged"));
      expect(await late).toEqual([{ lang: "en-US" }]);
      list = [];
      const never = systemVoices(synth);
      await vi.advanceTimersByTimeAsync(1500);
      expect(await never).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("fetchClip", () => {
  it("posts text and language with the token and answers the audio bytes; a refusal is an ApiError", async () => {
    installFakeHost({ "secret.get": () => "tok" });
    const svc = await loopbackService();
    try {
      svc.route("POST /tts", (req, res) => {
        const { text } = req.body as { text: string };
        if (text === "no") res.writeHead(429, { "Content-Type": "application/json" }).end('{"error":"tts_quota","used":5,"limit":5}');
        else res.writeHead(200, { "Content-Type": "audio/wav" }).end(Buffer.from("RIFF1234"));
      });
      const clip = await fetchClip("Hallo.", "de");
      expect(await clip.text()).toBe("RIFF1234");
      expect(svc.requests[0]).toMatchObject({ body: { text: "Hallo.", lang: "de" }, auth: "Bearer tok" });
      await expect(fetchClip("no", "de")).rejects.toMatchObject({ name: "ApiError", status: 429, message: "tts_quota" });
    } finally {
      await svc.close();
    }
  });
});

describe("one answer read aloud on request", () => {
  const speakerWith = (play: (onStart: () => void) => Promise<void>, fetch: () => Promise<Blob> = async () => new Blob(["x"])) =>
    new AnswerSpeaker({
      readAloud: () => false,
      volume: () => 1,
      lang: () => "en",
      fetchClip: fetch,
      play: (_clip, _v, onStart) => play(onStart),
    });

  it("marks the answer while it sounds, clears the mark at the end, and stops on request", async () => {
    const end = deferred<void>();
    const speaker = speakerWith((onStart) => {
      onStart();
      return end.promise;
    });
    const seen: unknown[] = [];
    speaker.onEntrySpeechChange(() => seen.push(speaker.entrySpeech()));
    const done = speaker.speakEntry("a1", "**Go** left.");
    expect(speaker.entrySpeech()).toEqual({ id: "a1", state: "speaking" });
    end.resolve();
    await done;
    expect(speaker.entrySpeech()).toBeNull();
    expect(seen).toEqual([{ id: "a1", state: "speaking" }, null]);

    const held = speaker.speakEntry("a2", "Again.");
    speaker.stopEntry();
    await held;
    expect(speaker.entrySpeech()).toBeNull();
  });

  it("reads an answer longer than the service speaks at once part after part, and a stop ends the rest", async () => {
    const sentence = "Climb the tower and rest at the grace before the gate. ";
    const answer = sentence.repeat(200).trim(); // about 11 000 characters
    const asked: string[] = [];
    const played: string[] = [];
    const speaker = new AnswerSpeaker({
      readAloud: () => false,
      volume: () => 1,
      lang: () => "en",
      fetchClip: async (text) => {
        asked.push(text);
        return new Blob([text]);
      },
      play: async (clip, _v, onStart) => {
        onStart();
        played.push(await clip.text());
      },
    });
    await speaker.speakEntry("a1", answer);
    expect(asked.length).toBe(3);
    expect(asked.every((p) => p.length <= MAX_SPOKEN_CHARS && p.endsWith("gate."))).toBe(true);
    expect(asked.join(" ")).toBe(answer);
    expect(played).toEqual(asked);
    expect(speaker.entrySpeech()).toBeNull();

    // Stopped while the first part sounds: nothing after it plays.
    asked.length = 0;
    const first = deferred<void>();
    let plays = 0;
    const stopping = new AnswerSpeaker({
      readAloud: () => false,
      volume: () => 1,
      lang: () => "en",
      fetchClip: async (text) => {
        asked.push(text);
        return new Blob([text]);
      },
      play: (_clip, _v, onStart) => {
        plays++;
        onStart();
        return first.promise;
      },
    });
    const done = stopping.speakEntry("a2", answer);
    await tick();
    stopping.stopEntry();
    first.resolve();
    await done;
    expect(plays).toBe(1);
    expect(stopping.entrySpeech()).toBeNull();
  });

  it("says so when nothing sounded (no audio output) or no clip came", async () => {
    const silent = speakerWith(async () => undefined);
    await silent.speakEntry("a1", "Hello there.");
    expect(silent.entrySpeech()).toEqual({ id: "a1", state: "silent" });
    const failing = speakerWith(async () => undefined, async () => Promise.reject(new Error("HTTP 503")));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await failing.speakEntry("a1", "Hello there.");
    expect(failing.entrySpeech()).toEqual({ id: "a1", state: "failed" });
  });
});
