// Operations on the conversation shown in the chat view. The state itself lives in the app root;
// every change goes through a functional update so that a stream writing into it and the player's
// own actions never overwrite each other.
import { logError, parseBody, refusal, send, serviceRequest } from "../foundation";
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
  const messages: ChatMessage[] = storedMessages(answer).map((m) => ({
    id: newId(),
    role: m.role === "user" ? "user" : "assistant",
    content: text(m.content),
    imageData: optText(m.imageData),
    videoId: optText(m.videoId),
    ...(m.interrupted === true ? { interrupted: true } : {}),
  }));
  return { messages, conversationId: conv.id, spoilerLevel: level };
}

const storedMessages = (answer: StoredConversation) =>
  (Array.isArray(answer.messages) ? answer.messages : []).filter(
    (m): m is Record<string, unknown> => !!m && typeof m === "object",
  );

const IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp"];

async function imageAsDataUrl(path: string): Promise<string> {
  const res = await send(path, "GET", undefined, true);
  if (res.status < 200 || res.status > 299) throw refusal(res.status, parseBody(await res.text()));
  const type = (res.headers.get("Content-Type") ?? "").split(";")[0].trim();
  if (!IMAGE_TYPES.includes(type)) throw new Error(`not a screenshot: ${type}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}

/** The service sends stored screenshots by reference: each is fetched and put in its entry when it arrives. */
function fillImages(answer: StoredConversation, state: ChatState, setChat: ChatUpdate): void {
  storedMessages(answer).forEach((m, i) => {
    const url = optText(m.imageUrl);
    const entry = state.messages[i];
    if (!url || !url.startsWith("/") || !entry || entry.imageData) return;
    imageAsDataUrl(url)
      .then((data) => patchEntry(setChat, entry.id, (e) => ({ ...e, imageData: data })))
      .catch((e) => logError("load screenshot failed:", e));
  });
}

export interface ConversationOps {
  setChat: ChatUpdate;
  persona: () => string | null | undefined;
  /** Shows the chat view (opening from history); not called when loading at sign-in. */
  showChat?: () => void;
}

export async function openConversation(id: string, ops: ConversationOps): Promise<boolean> {
  try {
    const answer = await serviceRequest("GET /conversations/{id}", `/conversations/${encodeURIComponent(id)}`);
    const next = answer && conversationState(answer, ops.persona());
    if (!next) throw new Error("conversation missing in answer");
    ops.setChat(() => next);
    fillImages(answer, next, ops.setChat);
    ops.showChat?.();
    return true;
  } catch (e) {
    logError("load conversation failed:", e);
    return false;
  }
}

export async function loadLatestConversation(ops: ConversationOps, stillWanted: () => boolean = () => true): Promise<void> {
  try {
    const answer = await serviceRequest("GET /conversations/latest", "/conversations/latest");
    if (!stillWanted() || !answer?.conversation) return;
    const next = conversationState(answer, ops.persona());
    // A question the player already asked meanwhile is not swept away by the stored conversation.
    if (next) {
      ops.setChat((s) => (s.messages.length === 0 && s.conversationId === null ? next : s));
      fillImages(answer, next, ops.setChat);
    }
  } catch (e) {
    logError("load conversation failed:", e);
  }
}

/** The conversation was deleted: if the chat shows it, the next question starts a new one. */
export function forgetConversation(setChat: ChatUpdate, id: string): void {
  setChat((s) => (s.conversationId === id ? emptyChat() : s));
}

/** Empty conversation at level "hint"; the caller switches to the chat view. */
export function startNewChat(setChat: ChatUpdate): void {
  setChat(() => emptyChat());
}
