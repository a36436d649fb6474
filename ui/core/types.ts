// Records the client shares between the root and its views.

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

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  imageData?: string | null;
  videoId?: string | null;
  isError?: boolean;
  /** A stored answer that never finished (the service stopped or the player left mid-answer). */
  interrupted?: boolean;
}

export type SpoilerLevel = "hint" | "walkthrough" | "spoilers" | "video" | "recommend";

export interface ChatState {
  messages: ChatMessage[];
  conversationId: string | null;
  spoilerLevel: SpoilerLevel;
}

export const emptyChat = (): ChatState => ({ messages: [], conversationId: null, spoilerLevel: "hint" });

export type ViewName = "chat" | "history" | "library" | "friends" | "dm" | "group" | "settings";

export type SignInState = "loading" | "unauth" | "auth";
