// The one place that knows how calls and events travel between the client and the host.
// Calls: WebKit's script message handler "hinto" with reply (Linux), or WebView2's web messages
// (Windows: {id, cmd, args, key} posted, {id, result} or {id, error} posted back, in any order);
// events: "hinto-host-event" DOM events on both.
// Names, arguments and results are those of contracts/host.json (ui/host/gen/contract.ts).
import type { HostCommands, HostEvents } from "./gen/contract";

export interface HostConfig {
  serviceUrl: string;
  version: string;
  identifier?: string;
  /** Per-run key the host requires on every call; only our top-level document receives it. */
  bridgeKey?: string;
  /** Time limit of service requests in ms, when the deployment sets one. */
  requestTimeoutMs?: number;
}

declare global {
  interface Window {
    __HINTO_CONFIG__?: HostConfig;
    webkit?: { messageHandlers?: { hinto?: { postMessage(message: unknown): Promise<unknown> } } };
    chrome?: { webview?: WebView2Port };
  }
}

/** The page's side of WebView2's web messages. */
export interface WebView2Port {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

export const HOST_EVENT = "hinto-host-event";

export function hostConfig(): HostConfig {
  const c = window.__HINTO_CONFIG__;
  return {
    serviceUrl: (c?.serviceUrl ?? "http://127.0.0.1:8787").replace(/\/+$/, ""),
    version: c?.version ?? "0.0.0",
    identifier: c?.identifier,
    bridgeKey: c?.bridgeKey,
    requestTimeoutMs:
      typeof c?.requestTimeoutMs === "number" && c.requestTimeoutMs > 0 ? c.requestTimeoutMs : undefined,
  };
}

export function hostAvailable(): boolean {
  return typeof window !== "undefined" && (!!window.webkit?.messageHandlers?.hinto || !!window.chrome?.webview);
}

export type HostCommandName = keyof HostCommands;
export type HostEventName = keyof HostEvents;
type ArgsOf<K extends HostCommandName> = HostCommands[K]["args"];

/** Calls a host command or shell facility of the contract; rejects with the host's error text. */
export function invoke<K extends HostCommandName>(
  cmd: K,
  ...args: Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>]
): Promise<HostCommands[K]["result"]> {
  return invokeAny(cmd, args[0] ?? {}) as Promise<HostCommands[K]["result"]>;
}

/** The transport without the contract's types, for tests of the transport itself. */
export async function invokeAny(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.hinto;
  if (!handler) {
    const port = window.chrome?.webview;
    if (port) return callThroughWebMessages(port, cmd, args);
    throw new Error("host bridge unavailable");
  }
  try {
    return await handler.postMessage({ cmd, args, key: window.__HINTO_CONFIG__?.bridgeKey });
  } catch (e) {
    // WebKit rejects with the reply's error message; keep it a plain text for callers.
    throw new Error(e instanceof Error ? e.message : String(e), { cause: e });
  }
}

// Calls waiting for their reply, by id. The host reads the id first in the message, so it leads.
const pending = new Map<number, { resolve(value: unknown): void; reject(error: Error): void }>();
let nextCallId = 1;
let attachedPort: WebView2Port | undefined;

function onReply(event: { data: unknown }) {
  const data = event.data as { id?: unknown; result?: unknown; error?: unknown } | null;
  if (!data || typeof data !== "object" || typeof data.id !== "number") return;
  const call = pending.get(data.id);
  if (!call) return;
  pending.delete(data.id);
  if (typeof data.error === "string") call.reject(new Error(data.error));
  else call.resolve(data.result);
}

function callThroughWebMessages(port: WebView2Port, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (attachedPort !== port) {
    port.addEventListener("message", onReply);
    attachedPort = port;
  }
  const id = nextCallId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      port.postMessage({ id, cmd, args, key: window.__HINTO_CONFIG__?.bridgeKey });
    } catch (e) {
      pending.delete(id);
      reject(new Error(e instanceof Error ? e.message : String(e), { cause: e }));
    }
  });
}

export type Unlisten = () => void;
type Handler<T> = (payload: T) => void;

const listeners = new Map<string, Map<number, Handler<unknown>>>();
let nextId = 1;
let attached = false;

function dispatch(ev: Event) {
  const detail = (ev as CustomEvent<{ event: string; payload: unknown }>).detail;
  if (!detail || typeof detail.event !== "string") return;
  const set = listeners.get(detail.event);
  if (!set) return;
  for (const h of [...set.values()]) {
    try {
      h(detail.payload);
    } catch (e) {
      console.error("host event handler failed:", e);
    }
  }
}

/** Registers a listener for a host event; returns its id. */
export function listenId<T>(event: string, handler: Handler<T>): number {
  if (!attached) {
    window.addEventListener(HOST_EVENT, dispatch);
    attached = true;
  }
  const id = nextId++;
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Map()));
  set.set(id, handler as Handler<unknown>);
  return id;
}

export function unlisten(id: number): void {
  for (const set of listeners.values()) set.delete(id);
}

/** Listens to a host event of the contract; returns the function that stops listening. */
export function listen<E extends HostEventName>(event: E, handler: Handler<HostEvents[E]>): Unlisten {
  return listenAny(event, handler);
}

/** `listen` without the contract's types, for tests of the transport itself. */
export function listenAny<T>(event: string, handler: Handler<T>): Unlisten {
  const id = listenId(event, handler);
  return () => unlisten(id);
}
