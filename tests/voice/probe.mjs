// Runs the client's own voice engine inside the real web view (over WebDriver): the detector fed
// from a WAV played through the capture worklet, with every event noted against its frame number.
import { readFileSync } from "node:fs";

// In the page: loads /voice-engine.js, starts a MicVAD with the hands-free settings whose source is
// the given WAV, and keeps what happens in window.__voiceProbe.
const START_PROBE = `
const [wavBase64, done] = arguments;
(async () => {
  const engine = await import("/voice-engine.js");
  const bytes = Uint8Array.from(atob(wavBase64), (c) => c.charCodeAt(0));
  const probe = { frames: 0, events: [], probs: [], sampleRate: 0, error: null, ends: [] };
  window.__voiceProbe = probe;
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
  return true;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

export async function startProbe(session, wavFile) {
  const r = await session.executeAsync(START_PROBE, [readFileSync(wavFile).toString("base64")]);
  if (r !== true) throw new Error(`voice probe failed: ${JSON.stringify(r)}`);
}

export const readProbe = (session) =>
  session.execute("const p = window.__voiceProbe; return { frames: p.frames, events: p.events, probs: p.probs, ends: p.ends, sampleRate: p.sampleRate };");

export const stopProbe = (session) => session.execute("window.__voiceProbe.vad.destroy(); return true;");
