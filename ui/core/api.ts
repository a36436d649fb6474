// The one JSON request operation, the refusal error, the account calls and the failure texts.
import { hostConfig } from "../host";
import type { Translate } from "./i18n/localizer";
import { hostSessionStore, type SessionStore } from "./session";
import type { UsageRecord, UserRecord } from "./types";

export class ApiError extends Error {
  readonly status: number;
  readonly data: unknown;
  constructor(message: string, status: number, data: unknown = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.data = data;
  }
}

export interface ApiContext {
  baseUrl: () => string;
  session: SessionStore;
  fetch: typeof fetch;
}

export const defaultApiContext: ApiContext = {
  baseUrl: () => hostConfig().serviceUrl,
  session: hostSessionStore,
  fetch: (...a) => fetch(...a),
};

let ctx: ApiContext = defaultApiContext;
/** Replaces the transport or the token store (tests). */
export function setApiContext(next: Partial<ApiContext>): void {
  ctx = { ...defaultApiContext, ...next };
}
export const sessionStore = () => ctx.session;
export const serviceBaseUrl = () => ctx.baseUrl();

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export function parseBody(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Headers of an authenticated call; throws the "not authenticated" refusal when no token is stored. */
export async function authHeaders(auth: boolean): Promise<Record<string, string>> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (auth) {
    const token = await ctx.session.get();
    if (!token) throw new ApiError("not authenticated", 401, null);
    headers.Authorization = `Bearer ${token}`;
  }
  return headers;
}

/** Turns a non-2xx answer into the refusal error. */
export function refusal(status: number, data: unknown): ApiError {
  const e = (data as { error?: unknown } | null)?.error;
  return new ApiError(typeof e === "string" && e !== "" ? e : `HTTP ${status}`, status, data);
}

/** Sends one call to the service; the answer is left unread. */
export async function send(
  path: string,
  method: Method,
  body: unknown,
  auth: boolean,
  signal?: AbortSignal,
): Promise<Response> {
  const headers = await authHeaders(auth);
  return ctx.fetch(ctx.baseUrl() + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
}

export async function apiRequest<T = unknown>(
  path: string,
  method: Method = "GET",
  body?: unknown,
  auth = false,
): Promise<T | null> {
  const res = await send(path, method, body, auth);
  const data = parseBody(await res.text());
  if (res.status < 200 || res.status > 299) throw refusal(res.status, data);
  return data as T | null;
}

interface AuthAnswer {
  token?: unknown;
  user?: UserRecord;
}

async function storeAuth(answer: AuthAnswer | null): Promise<UserRecord> {
  const token = answer?.token;
  if (typeof token === "string" && token !== "") await ctx.session.set(token);
  else await ctx.session.clear();
  return (answer?.user ?? null) as UserRecord;
}

export async function signUp(email: string, password: string, displayName: string): Promise<UserRecord> {
  return storeAuth(await apiRequest<AuthAnswer>("/auth/signup", "POST", { email, password, displayName }));
}

export async function signIn(email: string, password: string): Promise<UserRecord> {
  return storeAuth(await apiRequest<AuthAnswer>("/auth/login", "POST", { email, password }));
}

export interface MeAnswer {
  user: UserRecord;
  usage: UsageRecord | null;
}

export async function fetchMe(): Promise<MeAnswer> {
  const a = await apiRequest<{ user?: UserRecord; usage?: UsageRecord }>("/me", "GET", undefined, true);
  return { user: (a?.user ?? null) as UserRecord, usage: a?.usage ?? null };
}

export function clearToken(): Promise<void> {
  return ctx.session.clear();
}

const present = (v: unknown) => v !== undefined && v !== null;

/** The text shown to the player for any failed call, in the current language. */
/** A request that never got an answer: the engines' fetch rejects with a TypeError of their own wording. */
export function isUnreachable(error: unknown): boolean {
  return error instanceof TypeError && /fetch|load failed|network/i.test(error.message);
}

export function errorMessage(error: unknown, t: Translate): string {
  if (isUnreachable(error)) return t("err.unreachable");
  if (!(error instanceof ApiError)) {
    if (error instanceof Error) return error.message || String(error);
    return String(error);
  }
  switch (error.status) {
    case 401:
      return t("err.session");
    case 409:
      return t("err.email_exists");
    case 429: {
      const d = (typeof error.data === "object" && error.data !== null ? error.data : {}) as Record<string, unknown>;
      // Sign-in guessing lockout: the service says how long to wait.
      if (typeof d.retryAfter === "number" && d.retryAfter > 0) {
        const seconds = Math.ceil(d.retryAfter);
        return seconds < 60
          ? t("err.signin_locked_seconds", { seconds })
          : t("err.signin_locked_minutes", { minutes: Math.ceil(seconds / 60) });
      }
      if (d.error === "fair_use_monthly") return t("err.fair_use_monthly");
      if (d.error === "fair_use_daily") return t("err.fair_use_daily");
      if (present(d.used) && present(d.limit))
        return t("err.quota_full", { used: String(d.used), limit: String(d.limit) });
      return t("err.quota_simple");
    }
    case 400:
      return error.message || t("err.invalid_request");
    default:
      return error.message || t("err.unexpected");
  }
}
