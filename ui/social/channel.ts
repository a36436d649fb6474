// The one realtime connection of the client: connects, reconnects with backoff, parses, fans out
// and sends. Of the messages it knows only their shape and their order: events that carry `seq` are
// handed on once each, and a new socket asks the service for what came after the last one seen.
import { logDebug, logWarn } from "../core/log";
import { parseServerMessage, type ClientMessage, type IncomingMessage } from "../core/realtime";

export type { ClientMessage, IncomingMessage } from "../core/realtime";
export type Listener = (message: IncomingMessage) => void;

/** The parts of a WebSocket the channel uses. */
export interface SocketLike {
  readyState: number;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: ((e: unknown) => void) | null;
  onerror: ((e: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface ChannelDeps {
  baseUrl: () => string;
  token: () => Promise<string | null>;
  createSocket: (url: string) => SocketLike;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  logError: (prefix: string, e: unknown) => void;
}

const CONNECTING = 0;
const OPEN = 1;
export const FIRST_DELAY_MS = 1000;
export const MAX_DELAY_MS = 30_000;

/**
 * Base URL with "ws" for "http" (so https gives wss), then /ws?token= and the encoded token, and
 * the last event seen when there is one to resume after.
 */
export function channelAddress(baseUrl: string, token: string, after: number | null = null): string {
  const resume = after === null ? "" : `&after=${after}`;
  return baseUrl.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(token) + resume;
}

export class RealtimeChannel {
  private socket: SocketLike | null = null;
  private timer: unknown = null;
  private delay = FIRST_DELAY_MS;
  private stopped = false;
  private readonly listeners = new Set<Listener>();
  // The token read under way, if any. Stop forgets it, so a read that ends after stop (or after
  // a later connect started its own) creates no socket.
  private tokenRead: object | null = null;
  // Every event up to `seen` has been handed on, and those in `ahead` beyond it (events from
  // several instances may arrive out of order). null: nothing to resume from yet.
  private seen: number | null = null;
  private ahead = new Set<number>();

  constructor(private readonly deps: ChannelDeps) {}

  connect(): void {
    if (this.hasSocket() || this.tokenRead) return;
    const read = {};
    this.tokenRead = read;
    this.deps.token().then(
      (token) => {
        if (this.tokenRead !== read) return;
        this.tokenRead = null;
        this.open(token);
      },
      (e) => {
        if (this.tokenRead !== read) return;
        this.tokenRead = null;
        // A failed read is a failed attempt: tried again after the backoff.
        this.deps.logError("ws connect failed:", e);
        this.scheduleReconnect();
      },
    );
  }

  private hasSocket(): boolean {
    const s = this.socket;
    return s !== null && (s.readyState === CONNECTING || s.readyState === OPEN);
  }

  private open(token: string | null): void {
    if (!token || this.hasSocket()) return;
    this.stopped = false;
    let socket: SocketLike;
    try {
      socket = this.deps.createSocket(channelAddress(this.deps.baseUrl(), token, this.seen));
    } catch (e) {
      this.deps.logError("ws connect failed:", e);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.delay = FIRST_DELAY_MS;
      this.emit({ type: "__ws_open" }, false);
    };
    socket.onmessage = (e) => {
      if (this.socket !== socket) return;
      let message: unknown;
      try {
        message = JSON.parse(String(e.data));
      } catch (err) {
        logWarn("realtime message unreadable:", err);
        return;
      }
      const parsed = parseServerMessage(message);
      if ("problem" in parsed) {
        this.deps.logError("ws unknown event:", parsed.problem);
        return;
      }
      const m = parsed.message;
      if (m.type === "sync") this.synced(m.seq, m.reset);
      else if ("seq" in m && !this.firstTime(m.seq)) return;
      this.emit(m, true);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.stopped) return;
      this.emit({ type: "__ws_down" }, false);
      this.scheduleReconnect();
    };
    socket.onerror = () => {
      try {
        socket.close();
      } catch {
        // its close handler decides on the reconnect
      }
    };
  }

  /** True for an event not handed on before; records it. */
  private firstTime(seq: number): boolean {
    if (typeof seq !== "number") return true;
    if ((this.seen !== null && seq <= this.seen) || this.ahead.has(seq)) return false;
    this.ahead.add(seq);
    this.advance();
    return true;
  }

  private advance(): void {
    if (this.seen === null) return;
    while (this.ahead.delete(this.seen + 1)) this.seen++;
    for (const s of this.ahead) if (s <= this.seen) this.ahead.delete(s);
  }

  private synced(seq: number, reset: boolean): void {
    if (reset || this.seen === null || seq < this.seen) {
      this.seen = seq;
      this.ahead.clear();
    } else {
      // What the service replayed has arrived; anything it no longer holds is not coming.
      this.seen = Math.max(this.seen, seq);
    }
    this.advance();
  }

  private emit(message: IncomingMessage, logFailures: boolean): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(message);
      } catch (e) {
        if (logFailures) this.deps.logError("ws listener error:", e);
      }
    }
  }

  private scheduleReconnect(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.delay = Math.min(this.delay * 2, MAX_DELAY_MS);
      this.connect();
    }, this.delay);
  }

  stop(): void {
    this.stopped = true;
    this.tokenRead = null;
    // The next connect may be another player's: nothing to resume.
    this.seen = null;
    this.ahead.clear();
    if (this.timer !== null) {
      this.deps.clearTimer(this.timer);
      this.timer = null;
    }
    const s = this.socket;
    this.socket = null;
    if (s) {
      try {
        s.close();
      } catch {
        // already closing
      }
    }
  }

  send(message: ClientMessage): boolean {
    const s = this.socket;
    if (!s || s.readyState !== OPEN) return false;
    try {
      s.send(JSON.stringify(message));
      return true;
    } catch (e) {
      // A socket closing under the send: the caller learns it was not sent.
      logDebug("realtime send failed:", e);
      return false;
    }
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
