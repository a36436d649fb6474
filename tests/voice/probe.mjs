// Runs the client's own voice engine inside the real web view (over WebDriver): the detector fed
// from a WAV played through the capture worklet, with every event noted against its frame number.
import { readFileSync } from "node:fs";
import { waitFor } from "../harness/index.mjs";

// In the page: loads /voice-engine.js, starts a MicVAD with the hands-free settings whose source is
// the given WAV, and keeps what happens in window.__voiceProbe. It returns at once; the engine's
// start-up (wasm, worklet) runs on in the page and sets probe.started or probe.error when it ends.
const START_PROBE = `
const [wavBase64] = arguments;
const probe = { frames: 0, events: [], probs: [], sampleRate: 0, started: false, error: null, ends: [] };
window.__voiceProbe = probe;
(async () => {
  const engine = await import("/voice-engine.js");
  const bytes = Uint8Array.from(atob(wavBase64), (c) => c.charCodeAt(0));
  const note = (msg) => probe.events.push({ msg, frame: probe.frames - 1 });
  probe.vad = await engine.MicVAD.new({
    ...engine.VOICE_INPUT_SETTINGS,
    openSource: async (ctx) => {
      probe.sampleRate = ctx.sampleRate;
      const buffer = await ctx.decodeAudioData(bytes.buffer);
      const node = ctx.createBufferSource();
      node.buffer = buffer;
      node.start();
      return { node, stop: () => node.stop() };
    },
    onFrameProcessed: (p) => {
      probe.frames++;
      probe.probs.push(p.isSpeech);
    },
    onSpeechStart: () => note("SPEECH_START"),
    onSpeechRealStart: () => note("SPEECH_REAL_START"),
    onVADMisfire: () => note("VAD_MISFIRE"),
    onSpeechEnd: (audio) => {
      note("SPEECH_END");
      probe.ends.push(audio.length);
    },
  });
  probe.started = true;
})().catch((e) => (probe.error = String(e) + (e && e.stack ? "\\n" + e.stack : "")));
return true;`;

// Started by a short command and then polled: the engine's start-up can take seconds on a loaded
// machine, longer than one WebDriver command should stay open.
export async function startProbe(session, wavFile) {
  await session.execute(START_PROBE, [readFileSync(wavFile).toString("base64")]);
  const r = await waitFor(
    async () => {
      const p = await session.execute("const p = window.__voiceProbe; return { started: p.started, error: p.error };");
      return p.started || p.error ? p : null;
    },
    { timeout: 60000, what: "the voice engine to start" },
  );
  if (r.error) throw new Error(`voice probe failed: ${r.error}`);
}

export const readProbe = (session) =>
  session.execute("const p = window.__voiceProbe; return { frames: p.frames, events: p.events, probs: p.probs, ends: p.ends, sampleRate: p.sampleRate };");

export const stopProbe = (session) => session.execute("window.__voiceProbe.vad.destroy(); return true;");
