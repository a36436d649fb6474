// The one realtime connection of the client: connects, reconnects with backoff, parses, fans out
// and sends. It knows nothing of what the messages mean.

export type RealtimeMessage = { type: string; [member: string]: unknown };
export type Listener = (message: RealtimeMessage) => void;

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

/** Base URL with "ws" for "http" (so https gives wss), then /ws?token= and the encoded token. */
export function channelAddress(baseUrl: string, token: string): string {
  return baseUrl.replace(/^http/, "ws") + "/ws?token=" + encodeURIComponent(token);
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
      socket = this.deps.createSocket(channelAddress(this.deps.baseUrl(), token));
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
      } catch {
        return;
      }
      if (typeof message !== "object" || message === null || Array.isArray(message)) return;
      this.emit(message as RealtimeMessage, true);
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

  private emit(message: RealtimeMessage, logFailures: boolean): void {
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

  send(message: RealtimeMessage): boolean {
    const s = this.socket;
    if (!s || s.readyState !== OPEN) return false;
    try {
      s.send(JSON.stringify(message));
      return true;
    } catch {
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
