// The voice detector in the real web view: the client's engine file, its AudioWorklet and the wasm
// inference runtime served by the host, fed with espeak-ng speech after silence and a short click.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startHost, startPulse, waitFor } from "../harness/index.mjs";
import { speechFile } from "../voice/speech.mjs";
import { readProbe, startProbe, stopProbe } from "../voice/probe.mjs";

const FRAME_MS = 32;

test("one utterance with bounds within 100 ms, no misfire on silence or a click", { timeout: 180000 }, async () => {
  const speech = speechFile("Where can I find the blacksmith in the old town", { click: true });
  const display = await startDisplaySession({ keyring: false, notifications: false });
  let pulse = null;
  let host = null;
  try {
    pulse = await startPulse(display);
    host = await startHost({ display, env: pulse.env });
    await startProbe(host.session, speech.file);
    const total = Math.floor(speech.durationMs / FRAME_MS) - 2;
    const probe = await waitFor(
      async () => {
        const p = await readProbe(host.session);
        return p.frames >= total ? p : null;
      },
      { timeout: 60000, what: `${total} frames` },
    );
    const msgs = probe.events.map((e) => e.msg);
    assert.deepEqual(msgs, ["SPEECH_START", "SPEECH_REAL_START", "SPEECH_END"], JSON.stringify(probe.events));
    const startFrame = probe.events[0].frame;
    const endFrame = probe.events[2].frame;
    // The last speech frame is the last one at or above 0.7 before the end was declared.
    let lastSpeech = endFrame;
    while (lastSpeech > startFrame && probe.probs[lastSpeech] < 0.7) lastSpeech--;
    const startMs = startFrame * FRAME_MS;
    const endMs = (lastSpeech + 1) * FRAME_MS;
    assert.ok(Math.abs(startMs - speech.startMs) <= 100, `start ${startMs} ms vs speech at ${speech.startMs} ms`);
    assert.ok(Math.abs(endMs - speech.endMs) <= 100, `end ${endMs} ms vs speech until ${speech.endMs} ms`);
    // The utterance holds the 25 frames before the first speech frame, through the 12 redemption frames.
    assert.equal(probe.ends[0], (endFrame - startFrame + 1 + 25) * 512);
    // The click at 0.5 s never came near the speech threshold.
    const clickFrames = probe.probs.slice(10, 22);
    assert.ok(Math.max(...clickFrames) < 0.7, `click frames ${clickFrames.map((p) => p.toFixed(2))}`);
    await stopProbe(host.session);
  } finally {
    await host?.stop();
    await pulse?.stop();
    await display.stop();
  }
});
