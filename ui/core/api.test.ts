// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createServer as createTcpServer, type Socket } from "node:net";
import {
  ApiError,
  apiRequest,
  clearToken,
  errorMessage,
  fetchMe,
  RequestTimeout,
  routeMatches,
  serviceRequest,
  setApiContext,
  signIn,
  signUp,
} from "./api";
import type { ServiceRoute } from "./gen/service";
import type { SessionStore } from "./session";
import { en } from "./i18n/en";

// A real HTTP server on loopback; each test sets how it answers and reads what it received.
interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}
let server: Server;
let seen: Seen[] = [];
let answer: (req: Seen) => { status: number; body: string } = () => ({ status: 200, body: "{}" });

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const s = { method: req.method!, url: req.url!, headers: req.headers, body };
      seen.push(s);
      const a = answer(s);
      res.writeHead(a.status, { "Content-Type": a.body.startsWith("<") ? "text/html" : "application/json" });
      res.end(a.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

class MemorySession implements SessionStore {
  token: string | null = null;
  async get() {
    return this.token || null;
  }
  async set(t: string) {
    this.token = t;
  }
  async clear() {
    this.token = null;
  }
}
let session: MemorySession;

beforeEach(() => {
  seen = [];
  session = new MemorySession();
  const { port } = server.address() as AddressInfo;
  setApiContext({ baseUrl: () => `http://127.0.0.1:${port}`, session });
});

const t = (key: string, params?: Record<string, string | number>) => {
  let s: string = (en as Record<string, string>)[key] ?? key;
  for (const [k, v] of Object.entries(params ?? {})) s = s.split(`{${k}}`).join(String(v));
  return s;
};

async function refusalOf(p: Promise<unknown>): Promise<ApiError> {
  const e = await p.then(
    () => null,
    (err) => err,
  );
  expect(e).toBeInstanceOf(ApiError);
  return e as ApiError;
}

describe("apiRequest", () => {
  it("sends JSON with the bearer token and returns the parsed body", async () => {
    session.token = "tok-1";
    answer = () => ({ status: 200, body: '{"ok":true}' });
    expect(await apiRequest("/me/privacy", "POST", { hideGame: true }, true)).toEqual({ ok: true });
    expect(seen[0]).toMatchObject({ method: "POST", url: "/me/privacy", body: '{"hideGame":true}' });
    expect(seen[0].headers["content-type"]).toBe("application/json");
    expect(seen[0].headers.authorization).toBe("Bearer tok-1");
  });

  it("sends the JSON content type also on GET and without a token when none is asked for", async () => {
    session.token = "tok-1";
    answer = () => ({ status: 200, body: "" });
    expect(await apiRequest("/games")).toBeNull();
    expect(seen[0].headers["content-type"]).toBe("application/json");
    expect(seen[0].headers.authorization).toBeUndefined();
  });

  it("refuses an authenticated call without a token before sending anything", async () => {
    const e = await refusalOf(apiRequest("/me", "GET", undefined, true));
    expect([e.message, e.status, e.data]).toEqual(["not authenticated", 401, null]);
    expect(errorMessage(e, t)).toBe("Session expired, please sign in again.");
    expect(seen).toHaveLength(0);
  });

  it.each([
    [502, "<html>Bad gateway</html>", "HTTP 502", null],
    [400, '{"error":"email is invalid"}', "email is invalid", { error: "email is invalid" }],
    [500, '{"error":""}', "HTTP 500", { error: "" }],
    [404, '{"error":42}', "HTTP 404", { error: 42 }],
  ])("a %i with body %s refuses with message %j", async (status, body, message, data) => {
    answer = () => ({ status, body });
    const e = await refusalOf(apiRequest("/x", "DELETE"));
    expect(e.name).toBe("ApiError");
    expect([e.status, e.message, e.data]).toEqual([status, message, data]);
  });

  it("shows a transport failure as the service being out of reach", async () => {
    setApiContext({ baseUrl: () => "http://127.0.0.1:1", session });
    const e = await apiRequest("/games").catch((err) => err);
    expect(e).not.toBeInstanceOf(ApiError);
    expect(errorMessage(e, t)).toBe(en["err.unreachable"]);
  });

  it("gives up with a time-out when the service accepts and never answers, or stops halfway", async () => {
    // A socket that takes the connection and then says nothing, or only a head and half a body.
    const sockets: Socket[] = [];
    let halfway = false;
    const hung = createTcpServer((s) => {
      sockets.push(s);
      s.on("data", () => {
        if (halfway) s.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"us');
      });
    });
    await new Promise<void>((r) => hung.listen(0, "127.0.0.1", r));
    const { port } = hung.address() as AddressInfo;
    setApiContext({ baseUrl: () => `http://127.0.0.1:${port}`, session, limits: () => ({ request: 300, silence: 300 }) });
    try {
      for (const half of [false, true]) {
        halfway = half;
        session.token = "tok";
        const e = await fetchMe().catch((err) => err);
        expect(e, half ? "half a body" : "no answer").toBeInstanceOf(RequestTimeout);
        expect(errorMessage(e, t)).toBe(en["err.timeout"]);
      }
    } finally {
      for (const s of sockets) s.destroy();
      await new Promise<void>((r) => hung.close(() => r()));
    }
  });
});

describe("calls of the service's contract", () => {
  it.each<[ServiceRoute, string, boolean]>([
    ["GET /friends", "/friends", true],
    ["GET /friends", "/friends/requests", false],
    ["GET /dm/{userId}", "/dm/b%2Fc?limit=50", true],
    ["GET /dm/{userId}", "/dm/", false],
    ["GET /dm/{userId}", "/dm/a/b", false],
    ["DELETE /groups/{id}/members/{userId}", "/groups/g/members/u", true],
    ["DELETE /groups/{id}/members/{userId}", "/groups/g/member/u", false],
    ["DELETE /me/profile", "/me/profile?game=Celeste", true],
  ])("%s takes %s: %s", (route, path, matches) => {
    expect(routeMatches(route, path)).toBe(matches);
  });

  it("sends the route's method to the path, and refuses a path of another route before sending", async () => {
    session.token = "tok";
    answer = () => ({ status: 200, body: JSON.stringify({ group: { id: "g" } }) });
    expect(await serviceRequest("PATCH /groups/{id}", "/groups/g", { name: "n" })).toEqual({ group: { id: "g" } });
    expect(seen.map((s) => [s.method, s.url, s.headers.authorization])).toEqual([["PATCH", "/groups/g", "Bearer tok"]]);
    await expect(serviceRequest("PATCH /groups/{id}", "/group/g")).rejects.toThrow("/group/g is not a path of PATCH /groups/{id}");
    expect(seen).toHaveLength(1);
  });
});

describe("account calls", () => {
  it("sign-up stores the token before returning the user", async () => {
    answer = () => ({ status: 200, body: '{"token":"new-tok","user":{"id":"7","email":"a@b.c","displayName":"Ana"}}' });
    const user = await signUp("a@b.c", " pw with spaces ", "Ana");
    expect(user).toMatchObject({ id: "7", displayName: "Ana" });
    expect(session.token).toBe("new-tok");
    expect(JSON.parse(seen[0].body)).toEqual({ email: "a@b.c", password: " pw with spaces ", displayName: "Ana" });
    expect(seen[0].url).toBe("/auth/signup");
  });

  it("a failed sign-in leaves the earlier token; an answer without a token removes it", async () => {
    session.token = "old";
    answer = () => ({ status: 401, body: '{"error":"invalid credentials"}' });
    const e = await refusalOf(signIn("a@b.c", "x"));
    expect(errorMessage(e, t)).toBe("Session expired, please sign in again.");
    expect(session.token).toBe("old");

    answer = () => ({ status: 200, body: '{"user":{"id":"1"}}' });
    await signIn("a@b.c", "x");
    expect(seen[1].url).toBe("/auth/login");
    expect(session.token).toBeNull();
  });

  it("fetchMe returns user and usage; clearToken sends nothing", async () => {
    session.token = "tok";
    answer = () => ({ status: 200, body: '{"user":{"id":"1"},"usage":{"limit":20,"remaining":5}}' });
    expect(await fetchMe()).toEqual({ user: { id: "1" }, usage: { limit: 20, remaining: 5 } });
    await clearToken();
    expect(session.token).toBeNull();
    expect(seen).toHaveLength(1);
  });
});

describe("errorMessage", () => {
  const err = (status: number, message: string, data: unknown = null) => new ApiError(message, status, data);
  it.each([
    [err(409, "exists"), "This email is already registered."],
    [err(401, "bad password"), "Session expired, please sign in again."],
    [err(429, "fair_use_daily", { error: "fair_use_daily", used: 5, limit: 5 }), en["err.fair_use_daily"]],
    [err(429, "fair_use_monthly", { error: "fair_use_monthly" }), en["err.fair_use_monthly"]],
    [err(429, "HTTP 429", { used: 20, limit: 20 }), "Daily limit reached (20/20). Try again tomorrow."],
    [err(429, "HTTP 429", { used: 0, limit: 20 }), "Daily limit reached (0/20). Try again tomorrow."],
    [err(429, "HTTP 429", { used: 3 }), "Daily quota reached."],
    [err(429, "HTTP 429", null), "Daily quota reached."],
    // A sign-in lockout says how long to wait, rounded up; minutes from one minute on.
    [err(429, "locked", { error: "Too many sign-in attempts.", retryAfter: 7 }), "Too many sign-in attempts. Try again in 7 s."],
    [err(429, "locked", { retryAfter: 58.5 }), "Too many sign-in attempts. Try again in 59 s."],
    [err(429, "locked", { retryAfter: 59.2 }), "Too many sign-in attempts. Try again in 1 min."],
    [err(429, "locked", { retryAfter: 60 }), "Too many sign-in attempts. Try again in 1 min."],
    [err(429, "locked", { retryAfter: 901 }), "Too many sign-in attempts. Try again in 16 min."],
    [err(429, "HTTP 429", { retryAfter: 0, used: 1, limit: 1 }), "Daily limit reached (1/1). Try again tomorrow."],
    [err(400, "Display name too long"), "Display name too long"],
    [err(400, ""), "Invalid request."],
    [err(500, ""), "Unexpected error."],
    [err(503, "maintenance"), "maintenance"],
    [new TypeError("Failed to fetch"), en["err.unreachable"]],
    [new TypeError("Load failed"), en["err.unreachable"]],
    [new TypeError("x is not a function"), "x is not a function"],
    [new Error(""), "Error"],
    ["plain text", "plain text"],
  ])("%o → %j", (e, text) => {
    expect(errorMessage(e, t)).toBe(text);
  });
});
