// The service's records of the signed-in player that every part of the client reads.

export interface VoiceUsage {
  used: number;
  limit: number;
  blocked: boolean;
}

export interface UserRecord {
  id: string;
  email: string;
  displayName: string;
  friendCode?: string;
  persona?: string;
  customPersonaPrompt?: string;
  playthroughProfiles?: unknown;
  hidePresence?: boolean;
  hideGame?: boolean;
  voiceUsage?: VoiceUsage;
}

export interface UsageRecord {
  limit: number;
  remaining: number;
}
