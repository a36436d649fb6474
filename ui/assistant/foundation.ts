// The assistant's single doorway to the client foundation (service client, session, texts, log).
// Everything the assistant needs from ui/core/ comes through here, so switching to the foundation's
// own modules is a change of these exports only.
import { hostConfig, secretGet } from "../host";

export class ApiError extends Error {
  status: number;
  data: unknown;
  constructor(message: string, status: number, data: unknown = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.data = data;
  }
}

export const serviceUrl = () => hostConfig().serviceUrl;

/** The session token, or null when there is none (an empty token counts as none). */
export async function getToken(): Promise<string | null> {
  try {
    const t = await secretGet("hinto_token");
    return t ? t : null;
  } catch {
    return null;
  }
}

function parseJson(text: string): unknown {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

export function refusal(status: number, data: unknown): ApiError {
  const err = (data as { error?: unknown } | null)?.error;
  return new ApiError(typeof err === "string" && err ? err : `HTTP ${status}`, status, data);
}

export async function apiRequest<T = unknown>(
  path: string,
  method = "GET",
  body: unknown = null,
  auth = false,
): Promise<T> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (auth) {
    const token = await getToken();
    if (!token) throw new ApiError("not authenticated", 401);
    headers.Authorization = `Bearer ${token}`;
  }
  const res = await fetch(serviceUrl() + path, {
    method,
    headers,
    body: body == null ? undefined : JSON.stringify(body),
  });
  const data = parseJson(await res.text());
  if (res.status < 200 || res.status > 299) throw refusal(res.status, data);
  return data as T;
}

export interface Usage {
  limit: number | null;
  remaining: number;
}
export interface User {
  id: string;
  email?: string;
  displayName?: string;
  persona?: string;
  customPersonaPrompt?: string;
  voiceUsage?: { used: number; limit: number; blocked: boolean };
  [field: string]: unknown;
}

export const fetchMe = () => apiRequest<{ user: User; usage: Usage }>("/me", "GET", null, true);

const EN: Record<string, string> = {
  "chat.screenshot_caption": "(screenshot)",
  "chat.empty_title": "Hinto somewhere, need a hand…",
  "chat.empty_hint": "Type your question, hit Enter.",
  "chat.suggest.whatnow": "What should I do now?",
  "chat.suggest.where": "Where do I go next?",
  "chat.suggest.solve": "How do I solve this?",
  "chat.you": "you",
  "chat.assistant": "hinto",
  "chat.copy": "copy",
  "chat.quota_used": "Daily quota used.",
  "chat.quota_remaining": "{n} requests left today.",
  "chat.remove_screenshot": "Remove screenshot",
  "chat.screenshot_attached": "screenshot attached",
  "chat.placeholder_image": "Ask about the screen…",
  "chat.placeholder": "Ask Hinto…",
  "chat.send": "send ↵",
  "chat.screenshot_tooltip": "Capture screenshot",
  "err.session": "Session expired, please sign in again.",
  "err.email_exists": "This email is already registered.",
  "err.fair_use_monthly": "You've reached this month's fair-use limit. It resets at the start of next month.",
  "err.fair_use_daily": "You've reached today's fair-use limit. It resets at 00:00 UTC.",
  "err.quota_full": "Daily quota reached ({used}/{limit}).",
  "err.quota_simple": "Daily quota reached.",
  "err.invalid_request": "Invalid request.",
  "err.unexpected": "Unexpected error.",
  "spoiler.hint.label": "Hint",
  "spoiler.hint.desc": "Hint — point me, don't solve it",
  "spoiler.walk.label": "Walkthrough",
  "spoiler.walk.desc": "Step-by-step solution",
  "spoiler.spoiler.label": "Spoilers",
  "spoiler.spoiler.desc": "Story, ending, secrets — anything goes",
  "spoiler.video.label": "Video",
  "spoiler.video.desc": "Find a YouTube video for your question",
  "spoiler.recommend.label": "Recommend",
  "spoiler.recommend.desc": "Similar games, build advice, next-step suggestions",
  "spoiler.blind_locked": "Disabled while Spoiler-Free AI persona is active",
  "spoiler.blind_hint": "Spoiler-Free active — Walkthrough & Spoiler disabled",
  "persona.default": "Default",
  "persona.default_desc": "Standard Hinto",
  "persona.speedrun": "Speedrun Coach",
  "persona.speedrun_desc": "Concise, optimal-only, jargon",
  "persona.lore": "Lore Master",
  "persona.lore_desc": "Story-rich, dramatic",
  "persona.completionist": "Completionist",
  "persona.completionist_desc": "Every quest, every secret",
  "persona.blind": "Spoiler-Free Buddy",
  "persona.blind_desc": "Never reveals spoilers — Walkthrough & Spoiler categories auto-disable",
  "persona.tactical": "Tactical Strategist",
  "persona.tactical_desc": "Math + build focused",
  "persona.casual": "Casual Friend",
  "persona.casual_desc": "Chill, short, friendly",
  "persona.custom": "Custom",
  "persona.custom_desc": "Write your own prompt",
  "settings.persona": "AI Personality",
  "settings.persona_custom_prompt": "Custom prompt (max 500 chars)",
  "settings.persona_save": "Save",
  "history.untitled": "Untitled",
  "history.cat_all": "All",
  "history.cat_remove_hint": "Right-click to remove",
  "history.cat_add": "Add category",
  "history.cat_active": "{name} category active",
  "history.cat_remove": "Remove category",
  "history.new": "Start new chat",
  "history.search_placeholder": "Search chats…",
  "history.loading": "loading…",
  "history.no_results": "No matching chats.",
  "history.empty": "No chats yet. Start a new one.",
  "history.pin": "Pin",
  "history.unpin": "Unpin",
  "history.rename": "Rename",
  "history.delete": "Delete",
  "history.cat_add_title": "Pick a game for a new category",
  "history.cat_all_added": "All supported games already pinned",
  "history.cat_cancel": "Cancel",
};

export function translate(key: string, params: Record<string, string | number> = {}): string {
  const text = EN[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? String(params[name]) : m));
}

export const currentLanguage = () => "en";

export function errorMessage(e: unknown): string {
  if (!(e instanceof ApiError)) {
    const msg = e instanceof Error ? e.message : "";
    return msg || String(e);
  }
  const data = (e.data ?? {}) as { error?: unknown; used?: unknown; limit?: unknown };
  switch (e.status) {
    case 401:
      return translate("err.session");
    case 409:
      return translate("err.email_exists");
    case 429:
      if (data.error === "fair_use_monthly") return translate("err.fair_use_monthly");
      if (data.error === "fair_use_daily") return translate("err.fair_use_daily");
      if (data.used != null && data.limit != null)
        return translate("err.quota_full", { used: String(data.used), limit: String(data.limit) });
      return translate("err.quota_simple");
    case 400:
      return e.message || translate("err.invalid_request");
    default:
      return e.message || translate("err.unexpected");
  }
}

/** Developer log: one line per failed background operation, never shown to the player. */
export function logError(prefix: string, e: unknown): void {
  console.error(prefix, e instanceof Error ? e.message : e);
}
