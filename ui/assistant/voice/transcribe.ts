// POST /transcribe: the utterance as base64 WAV; answers the text and, optionally, the voice usage.
import { apiRequest, ApiError, type UserRecord } from "../foundation";

export type VoiceUsage = NonNullable<UserRecord["voiceUsage"]>;

export interface TranscribeAnswer {
  text: string;
  voiceUsage?: VoiceUsage;
}

export type Transcribe = (audioBase64: string) => Promise<TranscribeAnswer>;

export const transcribe: Transcribe = async (audio) => {
  const a = await apiRequest<{ text?: unknown; voiceUsage?: VoiceUsage }>("/transcribe", "POST", { audio, mime: "audio/wav" }, true);
  return { text: typeof a?.text === "string" ? a.text : "", voiceUsage: a?.voiceUsage };
};

/** The daily voice limit's refusal: the limit to show, "?" when the body has none; null for other failures. */
export function voiceQuotaLimit(e: unknown): string | null {
  if (!(e instanceof ApiError) || e.status !== 429) return null;
  const data = e.data as { error?: unknown; limit?: unknown } | null;
  if (data?.error !== "voice_quota") return null;
  const limit = data.limit;
  return typeof limit === "number" || (typeof limit === "string" && limit !== "") ? String(limit) : "?";
}
