// Shared by the assistant's Vitest suites: a fake host bridge, a small service on loopback, and
// mounting inside the real Localizer.
import { act } from "react";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { catalog, LANGUAGES } from "../core/i18n/catalog";
import { Localizer } from "../core/i18n/localizer";
import { installFakeHost, type FakeHandler } from "../host/testing";
import type { UserRecord } from "./foundation";
import { ChatView, type ChatViewProps } from "./chat/ChatView";
import { useChatFlow, type ChatFlow, type ChatFlowOptions } from "./chat/useChatFlow";

export { click, mount, type, unmountAll } from "../core/test-dom";
export { testProfile, testUser } from "../core/testkit";

export type HostHandler = FakeHandler;

/** Installs a fake host: commands answer through the given handlers; every call is recorded. */
export function fakeHost(handlers: Record<string, HostHandler> = {}) {
  return installFakeHost({ "secret.get": () => "tok", ...handlers });
}

export interface Recorded {
  method: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
  auth: string | undefined;
}
type Route = (req: Recorded, res: ServerResponse) => unknown;

/** A service on 127.0.0.1 whose routes each test sets; unknown routes answer 404. */
export async function loopbackService() {
  const routes = new Map<string, Route>();
  const requests: Recorded[] = [];
  const server = createServer((req: IncomingMessage, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", async () => {
      const url = new URL(req.url ?? "/", "http://x");
      let body: unknown;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const rec: Recorded = { method: req.method ?? "", path: url.pathname, query: url.searchParams, body, auth: req.headers.authorization };
      requests.push(rec);
      const route = routes.get(`${rec.method} ${rec.path}`) ?? routes.get(`${rec.method} *`);
      if (!route) {
        res.writeHead(404, { "Content-Type": "application/json" }).end('{"error":"not found"}');
        return;
      }
      await route(rec, res);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  window.__HINTO_CONFIG__ = { serviceUrl: url, version: "test" };
  // The client's side of the exchange: a request is in `sent` as soon as fetch is called (before the
  // server sees it), and in `read` once the client has read its answer's body in full. Tests that
  // show something did not happen wait on these instead of waiting for time to pass.
  const sent: string[] = [];
  const read: string[] = [];
  const realFetch = globalThis.fetch;
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const target = String(input instanceof Request ? input.url : input);
    const key = target.startsWith(url) ? `${init?.method ?? "GET"} ${new URL(target).pathname}` : null;
    if (key) sent.push(key);
    const res = await realFetch(input, init);
    if (key) {
      for (const m of ["json", "text", "arrayBuffer"] as const) {
        const body = res[m].bind(res) as () => Promise<unknown>;
        Object.defineProperty(res, m, {
          value: () => body().finally(() => read.push(key)),
        });
      }
    }
    return res;
  }) as typeof fetch;
  return {
    url,
    requests,
    sent,
    read,
    route(key: string, fn: Route) {
      routes.set(key, fn);
    },
    json(key: string, answer: unknown, status = 200) {
      routes.set(key, (_q, res) => {
        res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
      });
    },
    reset() {
      routes.clear();
      requests.length = 0;
      sent.length = 0;
      read.length = 0;
    },
    close: () => {
      globalThis.fetch = realFetch;
      return new Promise<void>((r) => server.close(() => r()));
    },
  };
}

export function sse(res: ServerResponse, events: unknown[], end = true) {
  res.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const e of events) res.write(`data: ${JSON.stringify(e)}\n\n`);
  if (end) res.end();
}

export const localizer = () => new Localizer({ tables: catalog, languages: LANGUAGES });

/** Polls until the check passes (no fixed sleeps); fails after a generous limit. */
export async function until(check: () => boolean | void, what = "condition", ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    let ok: boolean;
    try {
      ok = check() !== false;
    } catch {
      ok = false;
    }
    if (ok) return;
    if (Date.now() > end) {
      check();
      throw new Error(`timed out waiting for ${what}`);
    }
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

/** What the root hands the chat: the view's own props and the options of its question flow. */
export type ChatRootProps = Omit<ChatViewProps, "flow" | "user"> & Omit<ChatFlowOptions, "user"> & {
  user: UserRecord;
  /** Hands the flow to the test, for the operations the root calls without the view. */
  onFlow?: (flow: ChatFlow) => void;
};

/** The chat view as the root shows it: the root-owned flow made from the props, and the view. */
export function ChatInRoot(props: ChatRootProps) {
  const flow = useChatFlow(props);
  props.onFlow?.(flow);
  return <ChatView {...props} flow={flow} />;
}
