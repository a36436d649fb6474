// The one JSON request operation, the refusal error, the account calls and the failure texts.
import { hostConfig } from "../host";
import { logWarn } from "./log";
import type { Translate } from "./i18n/localizer";
import { hostSessionStore, type SessionStore } from "./session";
import type { ServiceAnswer, ServiceRoute } from "./gen/service";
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

/** How long the service may keep the player waiting, in ms. */
export interface TimeLimits {
  /** A whole JSON call, and the arrival of any answer's head. */
  request: number;
  /** The silence between two pieces of a streamed answer. */
  silence: number;
}

export const DEFAULT_LIMITS: TimeLimits = { request: 30_000, silence: 45_000 };

export interface ApiContext {
  baseUrl: () => string;
  session: SessionStore;
  fetch: typeof fetch;
  limits: () => TimeLimits;
}

export const defaultApiContext: ApiContext = {
  baseUrl: () => hostConfig().serviceUrl,
  session: hostSessionStore,
  fetch: (...a) => fetch(...a),
  limits: () => {
    // A deployment over a slow link (or a test) may set one limit for both.
    const ms = typeof window === "undefined" ? undefined : hostConfig().requestTimeoutMs;
    return ms ? { request: ms, silence: ms } : DEFAULT_LIMITS;
  },
};

let ctx: ApiContext = defaultApiContext;
/** Replaces the transport or the token store (tests). */
export function setApiContext(next: Partial<ApiContext>): void {
  ctx = { ...defaultApiContext, ...next };
}
export const sessionStore = () => ctx.session;
export const serviceBaseUrl = () => ctx.baseUrl();
export const timeLimits = () => ctx.limits();

/** The service did not answer, or a streamed answer fell silent, within its time limit. */
export class RequestTimeout extends Error {
  constructor() {
    super("request timed out");
    this.name = "RequestTimeout";
  }
}

/**
 * An abort signal that fires `ms` after it is armed unless armed again or disarmed; it also follows
 * the caller's own signal. Aborting a fetch's signal also stops the reading of its body.
 */
export class Deadline {
  private readonly ctl = new AbortController();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private passed = false;
  readonly signal = this.ctl.signal;

  constructor(ms: number, outer?: AbortSignal) {
    if (outer) {
      if (outer.aborted) this.ctl.abort(outer.reason);
      else outer.addEventListener("abort", () => this.ctl.abort(outer.reason), { once: true });
    }
    this.arm(ms);
  }

  /** Starts the limit again from now. */
  arm(ms: number): void {
    this.disarm();
    this.timer = setTimeout(() => {
      this.passed = true;
      this.ctl.abort(new RequestTimeout());
    }, ms);
  }

  disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The limit passed: whatever failed, the failure is the timeout. */
  explain(error: unknown): unknown {
    return this.passed ? new RequestTimeout() : error;
  }
}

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

/**
 * Sends one call to the service; the answer is left unread. The request time limit runs from now
 * over the answer's head and body unless the caller brings its own `deadline` to manage.
 */
export async function send(
  path: string,
  method: Method,
  body: unknown,
  auth: boolean,
  signal?: AbortSignal,
  deadline: Deadline = new Deadline(ctx.limits().request, signal),
): Promise<Response> {
  const headers = await authHeaders(auth);
  try {
    return await ctx.fetch(ctx.baseUrl() + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: deadline.signal,
    });
  } catch (e) {
    throw deadline.explain(e);
  }
}

export async function apiRequest<T = unknown>(
  path: string,
  method: Method = "GET",
  body?: unknown,
  auth = false,
): Promise<T | null> {
  const deadline = new Deadline(ctx.limits().request);
  try {
    const res = await send(path, method, body, auth, undefined, deadline);
    const data = parseBody(await res.text());
    if (res.status < 200 || res.status > 299) throw refusal(res.status, data);
    return data as T | null;
  } catch (e) {
    throw deadline.explain(e);
  } finally {
    deadline.disarm();
  }
}

/** Whether `path` (its query left aside) is a path of `route`'s pattern, a braced part standing for one segment. */
export function routeMatches(route: ServiceRoute, path: string): boolean {
  const pattern = route.slice(route.indexOf(" ") + 1).split("/");
  const parts = path.split("?")[0].split("/");
  return pattern.length === parts.length && pattern.every((p, i) => (p.startsWith("{") ? parts[i] !== "" : p === parts[i]));
}

/**
 * A call of a route in the service's contract: the route gives the method and the answer's type. A
 * path that is not one of the route's is a fault of the caller, thrown before anything is sent.
 */
export async function serviceRequest<R extends ServiceRoute>(
  route: R,
  path: string,
  body?: unknown,
  auth = true,
): Promise<ServiceAnswer<R> | null> {
  if (!routeMatches(route, path)) throw new Error(`${path} is not a path of ${route}`);
  return apiRequest<ServiceAnswer<R>>(path, route.slice(0, route.indexOf(" ")) as Method, body, auth);
}

async function storeAuth(answer: ServiceAnswer<"POST /auth/login"> | null): Promise<UserRecord> {
  const token = answer?.token;
  if (typeof token === "string" && token !== "") await ctx.session.set(token);
  else await ctx.session.clear();
  return (answer?.user ?? null) as UserRecord;
}

export async function signUp(email: string, password: string, displayName: string): Promise<UserRecord> {
  return storeAuth(await serviceRequest("POST /auth/signup", "/auth/signup", { email, password, displayName }, false));
}

export async function signIn(email: string, password: string): Promise<UserRecord> {
  return storeAuth(await serviceRequest("POST /auth/login", "/auth/login", { email, password }, false));
}

export interface MeAnswer {
  user: UserRecord;
  usage: UsageRecord | null;
}

export async function fetchMe(): Promise<MeAnswer> {
  const a = await serviceRequest("GET /me", "/me");
  return { user: (a?.user ?? null) as UserRecord, usage: a?.usage ?? null };
}

export function clearToken(): Promise<void> {
  return ctx.session.clear();
}

/**
 * Signing out: the token is forgotten at once, and the service is told to end the session, so
 * that nobody can use it any more and its open sockets close. The answer is not awaited.
 */
export async function endSession(): Promise<void> {
  const headers = await authHeaders(true).catch(() => null);
  await ctx.session.clear();
  if (headers)
    void ctx.fetch(ctx.baseUrl() + "/auth/logout", { method: "POST", headers }).catch((e) => logWarn("sign-out on the service failed:", e));
}

const present = (v: unknown) => v !== undefined && v !== null;

/** A request that never got an answer: the engines' fetch rejects with a TypeError of their own wording. */
export function isUnreachable(error: unknown): boolean {
  return error instanceof TypeError && /fetch|load failed|network/i.test(error.message);
}

/** The text shown to the player for any failed call, in the current language. */
export function errorMessage(error: unknown, t: Translate): string {
  if (isUnreachable(error)) return t("err.unreachable");
  if (error instanceof RequestTimeout) return t("err.timeout");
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
