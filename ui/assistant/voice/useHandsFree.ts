// Hands-free mode of the chat: the detector cuts utterances, the service transcribes them and
// the text is asked like a typed question. Handlers read the mode and flags as they are when they run.
import { useCallback, useEffect, useRef, useState } from "react";
import { fetchMe, logDebug, logError, logWarn, useMounted, type Translate, type UserRecord } from "../foundation";
import type { ChatMessage } from "../chat/types";
import { newId, type ChatUpdate } from "../chat/state";
import { transcribe as defaultTranscribe, voiceQuotaLimit, voiceRefusal, type Transcribe } from "./transcribe";
import { encodeWavPcm16, toBase64 } from "./wav";

/** What hands-free mode needs of the spoken answers. */
export interface VoiceSpeech {
  /** An answer's clip is playing (the speaking mark). */
  speaking(): boolean;
  /** Barge-in: skip the rest of the answer's queue, stop the voice, clear the speaking mark. */
  interrupt(): void;
  /** Stops whatever is spoken and clears the speaking mark. */
  stop(): void;
}

/** The part of `MicVAD` this flow uses. */
export interface Detector {
  start(): Promise<void>;
  pause(): void;
  destroy(): void;
}

export interface DetectorHandlers {
  onSpeechStart: () => void;
  onSpeechEnd: (audio: Float32Array) => void;
  onVADMisfire: () => void;
}

/** Makes (and starts) the detector for a microphone; the default loads the engine on first use. */
export type MakeDetector = (microphone: string, handlers: DetectorHandlers) => Promise<Detector>;

export const makeVoiceDetector: MakeDetector = async (microphone, handlers) => {
  const { createVoiceDetector } = await import("./engine");
  return createVoiceDetector(microphone, handlers);
};

const MIN_WAV_BYTES = 2000;

export interface HandsFreeOptions {
  user: UserRecord | null;
  onUserUpdate: (user: UserRecord) => void;
  setChat: ChatUpdate;
  t: Translate;
  /** The interface language: the language the player speaks in (English when not given). */
  lang?: () => string;
  /** Asks the transcribed text like a typed question (with the attached image, if any). */
  ask: (text: string) => void;
  /** The ask flow's answering flag: set from the question until its spoken answer is over. */
  answering: () => boolean;
  micId: string;
  bargeIn: boolean;
  speech?: VoiceSpeech;
  makeDetector?: MakeDetector;
  transcribe?: Transcribe;
}

export interface HandsFree {
  active: boolean;
  userSpeaking: boolean;
  transcribing: boolean;
  toggleHandsFree: () => void;
  /** The mode as it is now, for the spoken answers that run outside React's render. */
  isActive: () => boolean;
  /** Ends the mode (the chat view closing): detector destroyed, speech stopped. */
  end: () => void;
}

export function useHandsFree(opts: HandsFreeOptions): HandsFree {
  const [active, setActive] = useState(false);
  const [userSpeaking, setUserSpeaking] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const mounted = useMounted();
  const o = useRef(opts);
  o.current = opts;
  const live = useRef({ active: false, userSpeaking: false, transcribing: false });
  const detector = useRef<Detector | null>(null);
  const making = useRef<Promise<Detector | null> | null>(null);

  const set = useCallback(
    (patch: Partial<typeof live.current>) => {
      Object.assign(live.current, patch);
      if (!mounted.current) return;
      if (patch.active !== undefined) setActive(patch.active);
      if (patch.userSpeaking !== undefined) setUserSpeaking(patch.userSpeaking);
      if (patch.transcribing !== undefined) setTranscribing(patch.transcribing);
    },
    [mounted],
  );

  const appendError = (content: string) => {
    const entry: ChatMessage = { id: newId(), role: "assistant", content, imageData: null, videoId: null, isError: true };
    o.current.setChat((s) => ({ ...s, messages: [...s.messages, entry] }));
  };

  const stopSpeaking = () => {
    try {
      o.current.speech?.stop();
    } catch (e) {
      logError("stop speech failed:", e);
    }
  };

  const forgetDetector = () => {
    const d = detector.current;
    detector.current = null;
    making.current = null;
    d?.destroy();
  };

  const endMode = () => {
    set({ active: false, userSpeaking: false });
    forgetDetector();
    stopSpeaking();
  };

  const handlers: DetectorHandlers = {
    onSpeechStart() {
      const sp = o.current.speech;
      if (sp?.speaking()) {
        if (!o.current.bargeIn) return;
        sp.interrupt();
      }
      if (!live.current.transcribing) set({ userSpeaking: true });
    },
    onVADMisfire() {
      set({ userSpeaking: false });
    },
    onSpeechEnd(audio) {
      set({ userSpeaking: false });
      if (!live.current.active || live.current.transcribing || o.current.answering()) return;
      const wav = encodeWavPcm16(audio);
      if (wav.length < MIN_WAV_BYTES) return;
      set({ transcribing: true });
      void (async () => {
        try {
          const answer = await (o.current.transcribe ?? defaultTranscribe)(toBase64(wav), o.current.lang?.() ?? "en");
          const u = o.current.user;
          if (answer.voiceUsage && u) o.current.onUserUpdate({ ...u, voiceUsage: answer.voiceUsage });
          if (!live.current.active) return;
          const text = answer.text.trim();
          if (text) o.current.ask(text);
        } catch (e) {
          logError("transcribe failed:", e);
          const limit = voiceQuotaLimit(e);
          const refused = voiceRefusal(e);
          if (refused === "not_understood") {
            if (live.current.active) appendError(o.current.t("voice.not_understood"));
          } else if (refused !== null) {
            // Nothing this server can do with the player's voice: the mode ends and says why.
            endMode();
            appendError(o.current.t(refused === "language" ? "voice.language_unsupported" : "engine.voice_unavailable"));
          } else if (limit !== null) {
            set({ active: false, userSpeaking: false });
            forgetDetector();
            stopSpeaking();
            fetchMe()
              .then((me) => me.user && o.current.onUserUpdate(me.user))
              .catch((e) => logWarn("user refresh after voice quota failed:", e));
            appendError(o.current.t("voice.quota_reached", { limit }));
          }
        } finally {
          set({ transcribing: false });
        }
      })();
    },
  };
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;

  const obtainDetector = useCallback(async (): Promise<Detector | null> => {
    if (detector.current) return detector.current;
    if (!making.current) {
      const attempt = (o.current.makeDetector ?? makeVoiceDetector)(o.current.micId, {
        onSpeechStart: () => handlersRef.current.onSpeechStart(),
        onSpeechEnd: (a) => handlersRef.current.onSpeechEnd(a),
        onVADMisfire: () => handlersRef.current.onVADMisfire(),
      }).then(
        (d) => {
          if (making.current !== attempt) {
            // Forgotten (quota, view closed) while it was being made.
            d.destroy();
            return null;
          }
          detector.current = d;
          // Creating it started it; the mode may have been switched off meanwhile.
          if (!live.current.active) d.pause();
          return d;
        },
        (e) => {
          logError("VAD init failed:", e);
          if (making.current === attempt) making.current = null;
          return null;
        },
      );
      making.current = attempt;
    }
    return making.current;
  }, []);

  const toggleHandsFree = useCallback(() => {
    const next = !live.current.active;
    if (next && !o.current.user) return;
    if (next && o.current.user?.voiceUsage?.blocked) {
      appendError(o.current.t("voice.quota_blocked"));
      return;
    }
    set({ active: next });
    if (next) {
      const existing = detector.current;
      if (existing) {
        existing.start().catch((e) => logError("VAD init failed:", e));
        return;
      }
      // A new detector starts itself on creation.
      void obtainDetector();
      return;
    }
    try {
      detector.current?.pause();
    } catch (e) {
      // Pausing only releases the microphone; the mode is off either way.
      logDebug("pause detector failed:", e);
    }
    stopSpeaking();
    set({ userSpeaking: false });
  }, [obtainDetector, set]);

  const end = useCallback(() => {
    set({ active: false, userSpeaking: false });
    forgetDetector();
    stopSpeaking();
  }, [set]);

  // Its owner going away ends the mode as well.
  useEffect(
    () => () => {
      live.current.active = false;
      forgetDetector();
      stopSpeaking();
    },
    [],
  );

  return { active, userSpeaking, transcribing, toggleHandsFree, isActive: useCallback(() => live.current.active, []), end };
}
