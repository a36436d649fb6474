// POST /transcribe: the utterance as base64 WAV; answers the text and, optionally, the voice usage.
import { ApiError, serviceRequest, type UserRecord } from "../foundation";
import { engineUnavailable } from "../engines";

export type VoiceUsage = NonNullable<UserRecord["voiceUsage"]>;

export interface TranscribeAnswer {
  text: string;
  voiceUsage?: VoiceUsage;
}

/** lang: the interface language the player speaks in. */
export type Transcribe = (audioBase64: string, lang: string) => Promise<TranscribeAnswer>;

export const transcribe: Transcribe = async (audio, lang) => {
  const a = await serviceRequest("POST /transcribe", "/transcribe", { audio, mime: "audio/wav", lang });
  return { text: typeof a?.text === "string" ? a.text : "", voiceUsage: a?.voiceUsage };
};

/**
 * Why the service could not use an utterance: its recogniser does not know the language, it was not
 * sure of the words (nothing was charged for either), or it has no recogniser at all; null otherwise.
 */
export function voiceRefusal(e: unknown): "language" | "not_understood" | "unavailable" | null {
  if (!(e instanceof ApiError)) return null;
  if (engineUnavailable(e)) return "unavailable";
  if (e.status !== 422) return null;
  const error = (e.data as { error?: unknown } | null)?.error;
  if (error === "voice_language") return "language";
  if (error === "voice_not_understood") return "not_understood";
  return null;
}

/** The daily voice limit's refusal: the limit to show, "?" when the body has none; null for other failures. */
export function voiceQuotaLimit(e: unknown): string | null {
  if (!(e instanceof ApiError) || e.status !== 429) return null;
  const data = e.data as { error?: unknown; limit?: unknown } | null;
  if (data?.error !== "voice_quota") return null;
  const limit = data.limit;
  return typeof limit === "number" || (typeof limit === "string" && limit !== "") ? String(limit) : "?";
}
