// POST /chat and the reading of its "data:" line stream.
import type { ServiceEvent } from "../../core/gen/service";
import { ApiError, Deadline, logDebug, logWarn, parseBody, refusal, send, timeLimits } from "../foundation";

export interface WireMessage {
  role: string;
  content: string;
}

export interface ChatRequest {
  messages: WireMessage[];
  lang: string;
  conversationId?: string | null;
  spoilerLevel: string;
  gameContext?: string | null;
  hud?: Record<string, unknown> | null;
  image?: string | null;
}

export type MetaEvent = Extract<ServiceEvent<"POST /chat">, { type: "meta" }>;

export interface StreamHandlers {
  onDelta: (text: string) => void;
  onMeta: (meta: MetaEvent) => void;
}

const isEmpty = (v: unknown) =>
  v == null || v === "" || (typeof v === "object" && !Array.isArray(v) && Object.keys(v).length === 0);

/** The request body; empty and missing fields are left out. */
export function chatBody(req: ChatRequest): Record<string, unknown> {
  const body: Record<string, unknown> = { messages: req.messages };
  const optional: [string, unknown][] = [
    ["conversationId", req.conversationId],
    ["spoilerLevel", req.spoilerLevel],
    ["gameContext", req.gameContext],
    ["hud", req.hud],
    ["image", req.image],
  ];
  for (const [k, v] of optional) if (!isEmpty(v)) body[k] = v;
  body.lang = req.lang;
  return body;
}

/**
 * Incremental reader of the event stream: feed it byte chunks in order. Only lines closed by a line
 * feed are handled, so a half-received line waits for the next chunk and a last line without a line
 * feed never counts. An "error" event throws, and nothing after it is handled.
 */
export function createStreamReader(handlers: StreamHandlers) {
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let failed = false;

  function handleLine(raw: string) {
    const line = raw.trim();
    if (!line.startsWith("data:")) return;
    const payload = line.slice(5).trim();
    if (!payload || payload === "[DONE]") return;  // the service's end mark
    let ev: unknown;
    try {
      ev = JSON.parse(payload);
    } catch (e) {
      logWarn("answer stream event unreadable:", e);
      return;
    }
    if (!ev || typeof ev !== "object" || Array.isArray(ev)) return;
    const e = ev as Record<string, unknown>;
    switch (e.type) {
      case "delta":
        if (typeof e.text === "string") handlers.onDelta(e.text);
        break;
      case "meta":
        handlers.onMeta(e as MetaEvent);
        break;
      case "error":
        failed = true;
        throw new ApiError(typeof e.error === "string" && e.error ? e.error : "stream error", 500, e);
    }
  }

  return {
    push(chunk: Uint8Array) {
      if (failed) return;
      buffer += decoder.decode(chunk, { stream: true });
      let nl = buffer.indexOf("\n");
      if (nl < 0) return;
      let start = 0;
      while (nl >= 0) {
        const line = buffer.slice(start, nl);
        start = nl + 1;
        try {
          handleLine(line);
        } catch (e) {
          buffer = "";
          throw e;
        }
        nl = buffer.indexOf("\n", start);
      }
      buffer = buffer.slice(start);
    },
  };
}

/**
 * Reads a whole response body through the stream reader; stops reading at an "error" event, and
 * with `RequestTimeout` when no piece arrives for `silenceMs`.
 */
export async function readChatStream(
  body: ReadableStream<Uint8Array>,
  handlers: StreamHandlers,
  silenceMs = timeLimits().silence,
): Promise<void> {
  const reader = body.getReader();
  const lines = createStreamReader(handlers);
  const deadline = new Deadline(silenceMs);
  const silent = new Promise<never>((_, reject) =>
    deadline.signal.addEventListener("abort", () => reject(deadline.explain(null)), { once: true }),
  );
  // Read through the race below; this only keeps an unraced rejection from being reported.
  silent.catch(() => undefined);
  try {
    for (;;) {
      const { done, value } = await Promise.race([reader.read(), silent]);
      if (done) return;
      deadline.arm(silenceMs);
      lines.push(value);
    }
  } catch (e) {
    reader.cancel().catch((c) => logDebug("cancel answer stream failed:", c));
    throw e;
  } finally {
    deadline.disarm();
  }
}

/** Sends one question to the service and calls the handlers for each event, in arrival order. */
export async function streamChat(req: ChatRequest, handlers: StreamHandlers, signal?: AbortSignal): Promise<void> {
  // The request limit covers the answer's head; from then on only the silence between pieces counts.
  const head = new Deadline(timeLimits().request, signal);
  try {
    const res = await send("/chat", "POST", chatBody(req), true, signal, head);
    if (res.status < 200 || res.status > 299) throw refusal(res.status, parseBody(await res.text()));
    head.disarm();
    if (!res.body) return;
    await readChatStream(res.body, handlers);
  } catch (e) {
    throw head.explain(e);
  } finally {
    head.disarm();
  }
}
