// Playing spoken-answer clips and the system speech synthesizer; one current clip for the whole
// client, which stopSpeech acts on.
import { clampVolume, logWarn } from "../foundation";

/** The part of an audio element a clip needs; tests hand in a double. */
export interface ClipAudio {
  src: string;
  volume: number;
  currentTime: number;
  play(): Promise<void> | void;
  pause(): void;
  addEventListener(type: string, fn: () => void, opts?: { once?: boolean }): void;
}

interface Current {
  audio: ClipAudio;
  finish: () => void;
}

let current: Current | null = null;
let makeAudio: () => ClipAudio = () => new Audio();

/** Replaces how players are made (tests); answers the previous maker. */
export function setAudioMaker(fn: () => ClipAudio): () => ClipAudio {
  const prev = makeAudio;
  makeAudio = fn;
  return prev;
}

/**
 * Plays audio bytes at a volume; `onStart` runs when sound begins. Completes when the clip ends,
 * fails, is refused, or is stopped by stopSpeech — never with an error.
 */
export function playClip(bytes: Blob, volume: number, onStart?: () => void): Promise<void> {
  return new Promise<void>((resolve) => {
    const url = URL.createObjectURL(bytes);
    const audio = makeAudio();
    let done = false;
    const entry: Current = {
      audio,
      finish: () => {
        if (done) return;
        done = true;
        URL.revokeObjectURL(url);
        if (current === entry) current = null;
        resolve();
      },
    };
    audio.volume = clampVolume(volume);
    audio.addEventListener("playing", () => onStart?.(), { once: true });
    audio.addEventListener("ended", entry.finish, { once: true });
    audio.addEventListener("error", entry.finish, { once: true });
    audio.src = url;
    current = entry;
    try {
      Promise.resolve(audio.play()).catch((e) => {
        logWarn("clip playback failed:", e);
        entry.finish();
      });
    } catch (e) {
      logWarn("clip playback failed:", e);
      entry.finish();
    }
  });
}

/** The clip playing now, if any (tests and the speaking sign). */
export const currentClip = () => current?.audio ?? null;

/** Silences the system synthesizer and the current clip; the clip's step then completes. */
export function stopSpeech(): void {
  try {
    globalThis.speechSynthesis?.cancel();
  } catch {
    /* no synthesizer to silence */
  }
  const c = current;
  if (!c) return;
  current = null;
  try {
    c.audio.pause();
    c.audio.currentTime = 0;
  } catch {
    /* an element that cannot pause still ends its step below */
  }
  c.finish();
}

const VOICE_WAIT_MS = 1500;

/** The synthesizer's voices; waits once, at most 1.5 s, for a list that is still loading. */
export async function systemVoices(synth: SpeechSynthesis | undefined = globalThis.speechSynthesis): Promise<SpeechSynthesisVoice[]> {
  if (!synth) return [];
  const now = synth.getVoices();
  if (now.length > 0) return now;
  await new Promise<void>((resolve) => {
    const timer = setTimeout(done, VOICE_WAIT_MS);
    function done() {
      clearTimeout(timer);
      synth!.removeEventListener("voiceschanged", done);
      resolve();
    }
    synth.addEventListener("voiceschanged", done);
  });
  return synth.getVoices();
}

/** The language tag a voice is looked for and an answer spoken in. */
export const speechTag = (lang: string) => (lang === "tr" ? "tr-TR" : "en-US");

/** The voice for an interface language: exact tag first, then the same two-letter language. */
export function chooseVoice<V extends { lang: string }>(voices: readonly V[], lang: string): V | null {
  const target = speechTag(lang);
  const exact = voices.find((v) => v.lang === target);
  if (exact) return exact;
  const two = target.slice(0, 2).toLowerCase();
  return voices.find((v) => {
    const l = v.lang.toLowerCase();
    return l === two || l.startsWith(`${two}-`);
  }) ?? null;
}

/** Speaks a whole text with the system synthesizer; resolves when it ends or fails. */
export async function speakWithSystem(text: string, lang: string, volume: number, onStart?: () => void): Promise<void> {
  const synth = globalThis.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === "undefined" || text === "") return;
  synth.cancel();
  const voices = await systemVoices(synth);
  const voice = chooseVoice(voices, lang);
  if (!voice)
    logWarn(`[TTS] No voice found for ${lang}. Available:`, voices.map((v) => v.lang).join(", "));
  await new Promise<void>((resolve) => {
    const u = new SpeechSynthesisUtterance(text);
    u.lang = speechTag(lang);
    if (voice) u.voice = voice;
    u.rate = 1;
    u.pitch = 1;
    u.volume = clampVolume(volume);
    u.onstart = () => onStart?.();
    u.onend = () => resolve();
    u.onerror = () => resolve();
    synth.speak(u);
  });
}
