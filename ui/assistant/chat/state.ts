// Operations on the conversation shown in the chat view. The state itself lives in the app root;
// every change goes through a functional update so that a stream writing into it and the player's
// own actions never overwrite each other.
import { apiRequest, logError } from "../foundation";
import { emptyChat, type ChatMessage, type ChatState, type SpoilerLevel } from "./types";

export type ChatUpdate = (update: (s: ChatState) => ChatState) => void;

export const SPOILER_LEVELS: readonly SpoilerLevel[] = ["hint", "walkthrough", "spoilers", "video", "recommend"];
const LOCKED_FOR_BLIND: readonly SpoilerLevel[] = ["walkthrough", "spoilers"];

export const isLockedLevel = (level: SpoilerLevel, persona: string | null | undefined) =>
  persona === "blind" && LOCKED_FOR_BLIND.includes(level);

export const newId = (): string => crypto.randomUUID();

/** Changes one entry, addressed by id; nothing happens when the entry is no longer shown. */
export function patchEntry(setChat: ChatUpdate, id: string, patch: (m: ChatMessage) => ChatMessage): void {
  setChat((s) =>
    s.messages.some((m) => m.id === id) ? { ...s, messages: s.messages.map((m) => (m.id === id ? patch(m) : m)) } : s,
  );
}

interface StoredConversation {
  conversation?: { id?: unknown; spoilerLevel?: unknown } | null;
  messages?: unknown;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const optText = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** The chat state for a conversation the service answered; the blind persona locks the revealing levels. */
export function conversationState(answer: StoredConversation, persona: string | null | undefined): ChatState | null {
  const conv = answer.conversation;
  if (!conv || typeof conv.id !== "string" || conv.id === "") return null;
  let level: SpoilerLevel = SPOILER_LEVELS.includes(conv.spoilerLevel as SpoilerLevel)
    ? (conv.spoilerLevel as SpoilerLevel)
    : "hint";
  if (isLockedLevel(level, persona)) level = "hint";
  const raw = Array.isArray(answer.messages) ? answer.messages : [];
  const messages: ChatMessage[] = raw
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object")
    .map((m) => ({
      id: newId(),
      role: m.role === "user" ? "user" : "assistant",
      content: text(m.content),
      imageData: optText(m.imageData),
      videoId: optText(m.videoId),
    }));
  return { messages, conversationId: conv.id, spoilerLevel: level };
}

export interface ConversationOps {
  setChat: ChatUpdate;
  persona: () => string | null | undefined;
  /** Shows the chat view (opening from history); not called when loading at sign-in. */
  showChat?: () => void;
}

export async function openConversation(id: string, ops: ConversationOps): Promise<boolean> {
  try {
    const answer = await apiRequest<StoredConversation>(`/conversations/${encodeURIComponent(id)}`, "GET", undefined, true);
    const next = answer && conversationState(answer, ops.persona());
    if (!next) throw new Error("conversation missing in answer");
    ops.setChat(() => next);
    ops.showChat?.();
    return true;
  } catch (e) {
    logError("load conversation failed:", e);
    return false;
  }
}

export async function loadLatestConversation(ops: ConversationOps, stillWanted: () => boolean = () => true): Promise<void> {
  try {
    const answer = await apiRequest<StoredConversation>("/conversations/latest", "GET", undefined, true);
    if (!stillWanted() || !answer?.conversation) return;
    const next = conversationState(answer, ops.persona());
    // A question the player already asked meanwhile is not swept away by the stored conversation.
    if (next) ops.setChat((s) => (s.messages.length === 0 && s.conversationId === null ? next : s));
  } catch (e) {
    logError("load conversation failed:", e);
  }
}

/** Empty conversation at level "hint"; the caller switches to the chat view. */
export function startNewChat(setChat: ChatUpdate): void {
  setChat(() => emptyChat());
}
