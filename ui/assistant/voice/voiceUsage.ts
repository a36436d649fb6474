// Colour of the daily voice-usage figure: blocked beats everything, then 80 % of the limit warns.
import type { VoiceUsage } from "../../core/types";

export type UsageTone = "error" | "warning" | "normal";

export function voiceUsageTone(usage: VoiceUsage): UsageTone {
  if (usage.blocked) return "error";
  if (usage.used / usage.limit >= 0.8) return "warning";
  return "normal";
}
