// The client's one realtime channel, on the browser's WebSocket and timers.
import { serviceBaseUrl, sessionStore } from "../core/api";
import { logError } from "../core/log";
import { RealtimeChannel, type SocketLike } from "./channel";

export const realtime = new RealtimeChannel({
  baseUrl: serviceBaseUrl,
  token: () => sessionStore().get(),
  createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  logError,
});
