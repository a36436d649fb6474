// The one place that knows how calls and events travel between the client and the host.
// Calls: WebKit script message handler "hinto" with reply; events: "hinto-host-event" DOM events.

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
  }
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
  return typeof window !== "undefined" && !!window.webkit?.messageHandlers?.hinto;
}

/** Calls a host command or shell facility; rejects with the host's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.hinto;
  if (!handler) throw new Error("host bridge unavailable");
  try {
    return (await handler.postMessage({ cmd, args, key: window.__HINTO_CONFIG__?.bridgeKey })) as T;
  } catch (e) {
    // WebKit rejects with the reply's error message; keep it a plain text for callers.
    throw new Error(e instanceof Error ? e.message : String(e), { cause: e });
  }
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

export function listen<T>(event: string, handler: Handler<T>): Unlisten {
  const id = listenId(event, handler);
  return () => unlisten(id);
}
