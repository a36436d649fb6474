import { describe, expect, it, vi } from "vitest";
import {
  defaultVadSettings,
  deriveFrameCounts,
  FrameProcessor,
  validateSettings,
  type FrameEvent,
  type VadSettings,
} from "./frameProcessor";

// The hands-free configuration: v5 frames, 0.7 / 0.4, 4 frames of speech, 12 of redemption, 800 ms pad.
const VOICE: VadSettings = {
  ...defaultVadSettings,
  positiveSpeechThreshold: 0.7,
  negativeSpeechThreshold: 0.4,
  minSpeechFrames: 4,
  redemptionFrames: 12,
};

/** A model that answers the given probabilities in turn and counts state resets. */
function scriptedModel(probs: number[]) {
  let i = 0;
  return {
    resets: 0,
    async process() {
      const p = probs[i++];
      return { isSpeech: p, notSpeech: 1 - p };
    },
    reset_state() {
      this.resets++;
    },
  };
}

const run = (n: number, p: number) => Array<number>(n).fill(p);

/** Feeds one frame per probability (frame k filled with the value k) and lists "k:EVENT" for each event. */
async function feed(probs: number[], settings = VOICE, frameSamples = 512) {
  const model = scriptedModel(probs);
  const fp = new FrameProcessor(model, settings, frameSamples);
  fp.resume();
  const events: string[] = [];
  const ends: Float32Array[] = [];
  for (let k = 0; k < probs.length; k++) {
    await fp.process(new Float32Array(frameSamples).fill(k), (e: FrameEvent) => {
      if (e.msg === "FRAME_PROCESSED") return;
      events.push(`${k}:${e.msg}`);
      if (e.msg === "SPEECH_END") ends.push(e.audio);
    });
  }
  return { events, ends, fp, model };
}

/** The frame numbers an utterance holds, read back from the frame fill values. */
const framesOf = (audio: Float32Array, frameSamples = 512) =>
  Array.from({ length: audio.length / frameSamples }, (_, j) => audio[j * frameSamples]);

describe("FrameProcessor state machine (hands-free configuration)", () => {
  it.each([
    {
      name: "an utterance ends on the 12th frame below 0.4 after the last speech frame",
      probs: [...run(30, 0.05), ...run(6, 0.95), ...run(12, 0.1), ...run(5, 0.05)],
      events: ["30:SPEECH_START", "33:SPEECH_REAL_START", "47:SPEECH_END"],
    },
    {
      name: "a cough of 3 speech frames is a misfire at the end of the redemption wait",
      probs: [...run(5, 0.05), ...run(3, 0.9), ...run(12, 0.05)],
      events: ["5:SPEECH_START", "19:VAD_MISFIRE"],
    },
    {
      name: "probabilities between the thresholds neither end nor extend the wait",
      probs: [...run(4, 0.9), ...run(6, 0.1), ...run(20, 0.5), ...run(6, 0.1)],
      events: ["0:SPEECH_START", "3:SPEECH_REAL_START", "35:SPEECH_END"],
    },
    {
      name: "hovering between 0.4 and 0.7 keeps the utterance open",
      probs: [...run(5, 0.9), ...run(200, 0.55)],
      events: ["0:SPEECH_START", "3:SPEECH_REAL_START"],
    },
    {
      name: "a speech frame during the wait starts it over",
      probs: [...run(4, 0.9), ...run(11, 0.1), 0.9, ...run(11, 0.1), 0.1],
      events: ["0:SPEECH_START", "3:SPEECH_REAL_START", "27:SPEECH_END"],
    },
    {
      name: "the real start counts speech frames, not consecutive ones, once per utterance",
      probs: [0.9, 0.5, 0.9, 0.2, 0.9, 0.9, 0.9, ...run(12, 0.1), 0.9, 0.9, 0.9, 0.9, ...run(12, 0.1)],
      events: ["0:SPEECH_START", "5:SPEECH_REAL_START", "18:SPEECH_END", "19:SPEECH_START", "22:SPEECH_REAL_START", "34:SPEECH_END"],
    },
    {
      name: "a probability exactly at the positive threshold is speech; exactly at the negative one is not low",
      probs: [0.7, 0.7, 0.7, 0.7, ...run(30, 0.4)],
      events: ["0:SPEECH_START", "3:SPEECH_REAL_START"],
    },
    {
      name: "silence reports nothing",
      probs: run(100, 0.02),
      events: [],
    },
  ])("$name", async ({ probs, events }) => {
    expect((await feed(probs)).events).toEqual(events);
  });

  it("hands on the 25 frames before the first speech frame, the speech and the redemption frames", async () => {
    const { ends, fp } = await feed([...run(40, 0.05), ...run(6, 0.95), ...run(12, 0.1)]);
    expect(ends).toHaveLength(1);
    expect(framesOf(ends[0])).toEqual(Array.from({ length: 25 + 6 + 12 }, (_, j) => 15 + j));
    expect(fp.audioBuffer).toHaveLength(0);
    expect(fp.speaking).toBe(false);
  });

  it("keeps only the pre-speech pad while silent", async () => {
    const { fp } = await feed(run(60, 0.1));
    expect(fp.audioBuffer).toHaveLength(25);
    expect(fp.audioBuffer[0].frame[0]).toBe(35);
  });

  it("ignores frames while not active", async () => {
    const model = scriptedModel(run(10, 0.9));
    const fp = new FrameProcessor(model, VOICE, 512);
    const events: FrameEvent[] = [];
    await fp.process(new Float32Array(512), (e) => events.push(e));
    expect(events).toEqual([]);
    expect(fp.audioBuffer).toHaveLength(0);
  });
});

describe("FrameProcessor pause and end of segment", () => {
  async function speakThenPause(submit: boolean, speechFrames: number) {
    const model = scriptedModel([...run(speechFrames, 0.9), 0.9]);
    const fp = new FrameProcessor(model, { ...VOICE, submitUserSpeechOnPause: submit }, 512);
    fp.resume();
    const events: string[] = [];
    const handle = (e: FrameEvent) => e.msg !== "FRAME_PROCESSED" && events.push(e.msg);
    for (let k = 0; k < speechFrames; k++) await fp.process(new Float32Array(512), handle);
    const resetsBefore = model.resets;
    fp.pause(handle);
    return { events, fp, model, resetsBefore };
  }

  it("pausing mid-utterance drops it and zeroes the model state", async () => {
    const { events, fp, model, resetsBefore } = await speakThenPause(false, 6);
    expect(events).toEqual(["SPEECH_START", "SPEECH_REAL_START"]);
    expect(model.resets).toBe(resetsBefore + 1);
    expect([fp.active, fp.speaking, fp.audioBuffer.length, fp.speechFrameCount]).toEqual([false, false, 0, 0]);
  });

  it.each([
    [6, "SPEECH_END"],
    [2, "VAD_MISFIRE"],
  ])("with submitUserSpeechOnPause, pausing after %i speech frames reports %s", async (frames, last) => {
    const { events, fp } = await speakThenPause(true, frames);
    expect(events.at(-1)).toBe(last);
    expect(fp.speaking).toBe(false);
  });

  it("a frame whose model run outlives a pause reports nothing and leaves zeros", async () => {
    let release!: (p: { isSpeech: number; notSpeech: number }) => void;
    const model = {
      resets: 0,
      process: () => new Promise<{ isSpeech: number; notSpeech: number }>((r) => (release = r)),
      reset_state() {
        this.resets++;
      },
    };
    const fp = new FrameProcessor(model, VOICE, 512);
    fp.resume();
    const events: FrameEvent[] = [];
    const pending = fp.process(new Float32Array(512), (e) => events.push(e));
    fp.pause((e) => events.push(e));
    const resets = model.resets;
    release({ isSpeech: 0.9, notSpeech: 0.1 });
    await pending;
    expect(events).toEqual([]);
    expect(model.resets).toBe(resets + 1);
  });

  it("a failing model step fails that frame only", async () => {
    let n = 0;
    const model = {
      async process() {
        if (n++ === 0) throw new Error("No output from model");
        return { isSpeech: 0.9, notSpeech: 0.1 };
      },
      reset_state() {},
    };
    const fp = new FrameProcessor(model, VOICE, 512);
    fp.resume();
    const seen: string[] = [];
    await expect(fp.process(new Float32Array(512), () => undefined)).rejects.toThrow("No output from model");
    await fp.process(new Float32Array(512), (e) => seen.push(e.msg));
    expect(seen).toEqual(["FRAME_PROCESSED", "SPEECH_START"]);
  });
});

describe("frame counts and settings checks", () => {
  it.each([
    ["v5 defaults", defaultVadSettings, 512, { redemptionFrames: 43, preSpeechPadFrames: 25, minSpeechFrames: 12, maxSpeechFrames: 1843 }],
    ["legacy defaults", defaultVadSettings, 1536, { redemptionFrames: 14, preSpeechPadFrames: 8, minSpeechFrames: 4, maxSpeechFrames: 614 }],
    ["hands-free on v5", VOICE, 512, { redemptionFrames: 12, preSpeechPadFrames: 25, minSpeechFrames: 4, maxSpeechFrames: 1843 }],
  ])("%s", (_n, settings, frame, counts) => {
    expect(deriveFrameCounts(settings, frame)).toEqual(counts);
  });

  it("an utterance hovering between the thresholds ends at the length limit", async () => {
    // 4 speech frames, then a probability that is neither speech nor silence for 30 frames.
    const { events, ends } = await feed([...run(4, 0.9), ...run(30, 0.5)], { ...VOICE, maxSpeechMs: 320 });
    expect(events).toEqual(["0:SPEECH_START", "3:SPEECH_REAL_START", "9:SPEECH_END"]);
    expect(framesOf(ends[0])).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it("setOptions merges and derives the counts again", () => {
    const fp = new FrameProcessor(scriptedModel([]), defaultVadSettings, 512);
    fp.setOptions({ redemptionMs: 320, preSpeechPadMs: 96 });
    expect(fp.frameCounts).toEqual({ redemptionFrames: 10, preSpeechPadFrames: 3, minSpeechFrames: 12, maxSpeechFrames: 1843 });
  });

  it.each([
    [{ positiveSpeechThreshold: 1.5 }, "positiveSpeechThreshold should be a number between 0 and 1"],
    [{ negativeSpeechThreshold: 0.8 }, "negativeSpeechThreshold should be between 0 and positiveSpeechThreshold"],
    [{ preSpeechPadMs: -1 }, "preSpeechPadMs should be positive"],
    [{ redemptionMs: -5 }, "redemptionMs should be positive"],
    [{ minSpeechMs: -1 }, "minSpeechMs should be positive"],
  ])("logs %o without refusing it", async (bad, text) => {
    const log = vi.fn();
    validateSettings({ ...VOICE, ...bad }, log);
    expect(log.mock.calls).toEqual([[text]]);
  });

  it("accepts a negative threshold above the positive one and still runs", async () => {
    const { events } = await feed([...run(4, 0.9), ...run(12, 0.85)], { ...VOICE, negativeSpeechThreshold: 0.9 });
    expect(events).toEqual(["0:SPEECH_START", "3:SPEECH_REAL_START"]);
  });
});
