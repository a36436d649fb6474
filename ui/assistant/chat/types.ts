// The conversation on screen: its entries, its id on the service and its answer level.

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  imageData?: string | null;
  videoId?: string | null;
  isError?: boolean;
  /** A stored answer that never finished (the service stopped or the player left mid-answer). */
  interrupted?: boolean;
  /** A video question that found nothing: its entry offers the answer in text. */
  videoMissed?: boolean;
}

export type SpoilerLevel = "hint" | "walkthrough" | "spoilers" | "video" | "recommend";

export interface ChatState {
  messages: ChatMessage[];
  conversationId: string | null;
  spoilerLevel: SpoilerLevel;
  /** The level before the player picked "video"; a video search that finds nothing goes back to it. */
  textLevel?: SpoilerLevel;
}

export const emptyChat = (): ChatState => ({ messages: [], conversationId: null, spoilerLevel: "hint" });
