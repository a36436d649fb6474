import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { ApiError } from "../foundation";
import { RequestTimeout } from "../../core/api";
import { chatBody, createStreamReader, streamChat, type MetaEvent } from "./stream";

type Ev = ["delta", string] | ["meta", MetaEvent];

function collect(chunks: Uint8Array[]) {
  const events: Ev[] = [];
  const reader = createStreamReader({
    onDelta: (t) => events.push(["delta", t]),
    onMeta: (m) => events.push(["meta", m]),
  });
  let error: unknown = null;
  try {
    for (const c of chunks) reader.push(c);
  } catch (e) {
    error = e;
  }
  return { events, error };
}

const enc = (s: string) => new TextEncoder().encode(s);

/** Every way of cutting the bytes in two, plus one byte at a time. */
function chunkings(bytes: Uint8Array): Uint8Array[][] {
  const out: Uint8Array[][] = [[bytes]];
  for (let i = 1; i < bytes.length; i++) out.push([bytes.slice(0, i), bytes.slice(i)]);
  out.push(Array.from(bytes, (b) => Uint8Array.of(b)));
  return out;
}

describe("stream reader", () => {
  const cases: { name: string; wire: string; events: Ev[]; error?: string }[] = [
    {
      name: "LF and CRLF lines read alike",
      wire: 'data: {"type":"delta","text":"a"}\r\n\r\ndata:{"type":"delta","text":"b"}\n',
      events: [["delta", "a"], ["delta", "b"]],
    },
    {
      name: "multi-byte characters split anywhere arrive whole",
      wire: 'data: {"type":"delta","text":"é€😀 ok"}\n',
      events: [["delta", "é€😀 ok"]],
    },
    {
      name: "noise lines change nothing",
      wire:
        ': comment\nevent: delta\n\ndata: not json\ndata:\ndata: [DONE]\nid: 4\n' +
        'data: {"type":"other","text":"x"}\ndata: {"type":"delta","text":7}\ndata: 5\n' +
        '  data: {"type":"delta","text":"kept"}  \n',
      events: [["delta", "kept"]],
    },
    {
      name: "unterminated last line is discarded",
      wire: 'data: {"type":"delta","text":"a"}\ndata: {"type":"delta","text":"lost"}',
      events: [["delta", "a"]],
    },
    {
      name: "meta passes the whole event",
      wire: 'data: {"type":"meta","conversationId":"c1","profileUpdated":true,"x":1}\n',
      // Members the contract does not name pass through untouched.
      events: [["meta", { type: "meta", conversationId: "c1", profileUpdated: true, ...{ x: 1 } }]],
    },
    {
      name: "error ends reading with its text",
      wire: 'data: {"type":"delta","text":"a"}\ndata: {"type":"error","error":"boom"}\ndata: {"type":"delta","text":"b"}\n',
      events: [["delta", "a"]],
      error: "boom",
    },
    {
      name: "error without text says stream error",
      wire: 'data: {"type":"error"}\n',
      events: [],
      error: "stream error",
    },
  ];

  for (const c of cases) {
    it(c.name, () => {
      for (const chunks of chunkings(enc(c.wire))) {
        const { events, error } = collect(chunks);
        expect(events).toEqual(c.events);
        if (c.error) {
          expect(error).toBeInstanceOf(ApiError);
          expect((error as ApiError).message).toBe(c.error);
          expect((error as ApiError).status).toBe(500);
        } else {
          expect(error).toBeNull();
        }
      }
    });
  }
});

describe("request body", () => {
  it("leaves out empty fields and always carries lang", () => {
    const messages = [{ role: "user", content: "hi" }];
    expect(
      chatBody({ messages, conversationId: null, spoilerLevel: "hint", gameContext: "", hud: {}, image: null, lang: "de" }),
    ).toEqual({ messages, spoilerLevel: "hint", lang: "de" });
    expect(
      chatBody(
        { messages, conversationId: "c", spoilerLevel: "video", gameContext: "Hades", hud: { level: "3" }, image: "data:x", lang: "en" },
      ),
    ).toEqual({ messages, conversationId: "c", spoilerLevel: "video", gameContext: "Hades", hud: { level: "3" }, image: "data:x", lang: "en" });
  });
});

describe("streamChat against a server on loopback", () => {
  let server: Server;
  let requests: { headers: Record<string, unknown>; body: string }[] = [];
  let respond: (res: import("node:http").ServerResponse) => void = () => {};

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        requests.push({ headers: req.headers, body });
        respond(res);
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const { port } = server.address() as AddressInfo;
    window.__HINTO_CONFIG__ = { serviceUrl: `http://127.0.0.1:${port}`, version: "t" };
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  beforeEach(() => {
    requests = [];
    setToken("tok");
  });

  function setToken(token: string | null) {
    window.webkit = {
      messageHandlers: {
        hinto: {
          postMessage: async (m: unknown) => {
            const { cmd, args } = m as { cmd: string; args: { name: string } };
            if (cmd === "secret.get" && args.name === "hinto_token") return token;
            throw new Error("unexpected " + cmd);
          },
        },
      },
    };
  }

  const noop = { onDelta: () => {}, onMeta: () => {} };

  it("posts with the token and streams pieces written with pauses", async () => {
    respond = (res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      const bytes = enc('data: {"type":"delta","text":"Hé"}\r\ndata: {"type":"meta","conversationId":"c9"}\n');
      res.write(bytes.slice(0, 26)); // cuts inside "é"
      setTimeout(() => res.end(bytes.slice(26)), 20);
    };
    const got: string[] = [];
    await streamChat({ messages: [{ role: "user", content: "q" }], spoilerLevel: "hint", lang: "en" }, {
      onDelta: (t) => got.push(t),
      onMeta: (m) => got.push("meta:" + m.conversationId),
    });
    expect(got).toEqual(["Hé", "meta:c9"]);
    expect(requests[0].headers.authorization).toBe("Bearer tok");
    expect(requests[0].headers["content-type"]).toBe("application/json");
    expect(JSON.parse(requests[0].body)).toEqual({ messages: [{ role: "user", content: "q" }], spoilerLevel: "hint", lang: "en" });
  });

  it("refusals become ApiError with the body's error or HTTP status", async () => {
    respond = (res) => {
      res.writeHead(429, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "quota", used: 20, limit: 20 }));
    };
    const e1 = await streamChat({ messages: [], spoilerLevel: "hint", lang: "en" }, noop).catch((e) => e);
    expect(e1).toMatchObject({ name: "ApiError", message: "quota", status: 429, data: { used: 20, limit: 20 } });

    respond = (res) => {
      res.writeHead(502, { "Content-Type": "text/html" });
      res.end("<html>bad gateway</html>");
    };
    const e2 = await streamChat({ messages: [], spoilerLevel: "hint", lang: "en" }, noop).catch((e) => e);
    expect(e2).toMatchObject({ message: "HTTP 502", status: 502, data: null });
  });

  it("without a token fails with 401 and sends nothing", async () => {
    setToken("");
    const e = await streamChat({ messages: [], spoilerLevel: "hint", lang: "en" }, noop).catch((e) => e);
    expect(e).toMatchObject({ message: "not authenticated", status: 401 });
    expect(requests).toHaveLength(0);
  });

  describe("time limits", () => {
    const LIMIT = 400;
    beforeEach(() => {
      window.__HINTO_CONFIG__ = { ...window.__HINTO_CONFIG__!, requestTimeoutMs: LIMIT };
    });
    afterAll(() => {
      window.__HINTO_CONFIG__ = { ...window.__HINTO_CONFIG__!, requestTimeoutMs: undefined };
    });
    const piece = (t: string) => `data: {"type":"delta","text":"${t}"}\n`;
    const ask = (got: string[]) =>
      streamChat({ messages: [], spoilerLevel: "hint", lang: "en" }, { onDelta: (t) => got.push(t), onMeta: () => {} });

    it("limit the silence between pieces, not the whole answer", async () => {
      // Eight pieces 80 ms apart: twice as long as the limit in all, never silent for long.
      respond = (res) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        let n = 0;
        const tick = setInterval(() => {
          res.write(piece(String(n++)));
          if (n === 8) {
            clearInterval(tick);
            res.end();
          }
        }, 80);
      };
      const got: string[] = [];
      await ask(got);
      expect(got.join("")).toBe("01234567");
    });

    it("a head that never comes, or a piece that never follows, ends in a time-out", async () => {
      const open: import("node:http").ServerResponse[] = [];
      respond = (res) => void open.push(res);
      const t0 = Date.now();
      expect(await ask([]).catch((e) => e)).toBeInstanceOf(RequestTimeout);
      expect(Date.now() - t0).toBeGreaterThanOrEqual(LIMIT - 20);

      respond = (res) => {
        open.push(res);
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write(piece("first"));
      };
      const got: string[] = [];
      expect(await ask(got).catch((e) => e)).toBeInstanceOf(RequestTimeout);
      expect(got).toEqual(["first"]);
      for (const r of open) r.destroy();
    });
  });
});
