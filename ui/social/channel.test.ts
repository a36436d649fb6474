import { describe, expect, it } from "vitest";
import { channelAddress, RealtimeChannel, type RealtimeMessage, type SocketLike } from "./channel";

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  sent: string[] = [];
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.readyState = 3;
  }
  serverOpens() {
    this.readyState = 1;
    this.onopen?.({});
  }
  serverCloses() {
    this.readyState = 3;
    this.onclose?.({});
  }
  serverSends(data: string) {
    this.onmessage?.({ data });
  }
}

/** A clock whose timers run only when the test advances it. */
class FakeClock {
  now = 0;
  private timers = new Map<number, { at: number; fn: () => void }>();
  private next = 1;
  set = (fn: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.now + ms, fn });
    return id;
  };
  clear = (h: unknown) => void this.timers.delete(h as number);
  pending() {
    return [...this.timers.values()].map((t) => t.at - this.now);
  }
  async advance(ms: number) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
      await flush();
    }
    this.now = end;
  }
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function setup(token: string | null = "t/k+n", readToken?: () => Promise<string | null>) {
  const clock = new FakeClock();
  const sockets: FakeSocket[] = [];
  const errors: string[] = [];
  const state = { token, base: "https://api.example.com" };
  const channel = new RealtimeChannel({
    baseUrl: () => state.base,
    token: readToken ?? (async () => state.token),
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    setTimer: clock.set,
    clearTimer: clock.clear,
    logError: (p) => errors.push(p),
  });
  return { clock, sockets, errors, state, channel };
}

describe("realtime channel", () => {
  it("builds the address from the base URL and the encoded token, anew per attempt", async () => {
    expect(channelAddress("http://127.0.0.1:8787", "a b&c")).toBe("ws://127.0.0.1:8787/ws?token=a%20b%26c");
    const { channel, sockets, state, clock } = setup();
    channel.connect();
    await flush();
    expect(sockets[0].url).toBe("wss://api.example.com/ws?token=t%2Fk%2Bn");
    state.token = "new";
    sockets[0].serverCloses();
    await clock.advance(1000);
    expect(sockets[1].url).toBe("wss://api.example.com/ws?token=new");
  });

  it("waits 1, 2, 4, 8, 16 then 30 s between attempts and starts over after an open", async () => {
    const { channel, sockets, clock } = setup();
    channel.connect();
    await flush();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      sockets[sockets.length - 1].serverCloses();
      waits.push(clock.pending()[0]);
      await clock.advance(waits[waits.length - 1]);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    sockets[sockets.length - 1].serverOpens();
    sockets[sockets.length - 1].serverCloses();
    expect(clock.pending()).toEqual([1000]);
  });

  it("opens one socket however often connect is called while opening", async () => {
    const { channel, sockets } = setup();
    channel.connect();
    channel.connect();
    await flush();
    channel.connect();
    await flush();
    expect(sockets).toHaveLength(1);
    sockets[0].serverOpens();
    channel.connect();
    await flush();
    expect(sockets).toHaveLength(1);
  });

  it("stop cancels the pending attempt and ignores the old socket's close", async () => {
    const { channel, sockets, clock } = setup();
    channel.connect();
    await flush();
    sockets[0].serverOpens();
    sockets[0].serverCloses();
    expect(clock.pending()).toHaveLength(1);
    channel.stop();
    expect(clock.pending()).toHaveLength(0);
    await clock.advance(60_000);
    expect(sockets).toHaveLength(1);

    channel.connect();
    await flush();
    sockets[1].serverOpens();
    channel.stop();
    sockets[1].serverCloses();
    expect(clock.pending()).toHaveLength(0);
    // A stop that comes while the token is being read leaves no socket behind.
    channel.connect();
    channel.stop();
    await flush();
    expect(sockets).toHaveLength(2);
  });

  it("retries a failed token read like a failed connect, with the same backoff", async () => {
    let failures = 2;
    const { channel, sockets, clock, errors } = setup("t", async () => {
      if (failures-- > 0) throw new Error("keyring locked");
      return "t";
    });
    channel.connect();
    await flush();
    expect(errors).toEqual(["ws connect failed:"]);
    expect(clock.pending()).toEqual([1000]);
    await clock.advance(1000);
    expect(clock.pending()).toEqual([2000]);
    await clock.advance(2000);
    expect(sockets).toHaveLength(1);
    sockets[0].serverOpens();
    expect(clock.pending()).toHaveLength(0);
    // A stop while the failing read is under way ends the attempts.
    failures = 1;
    channel.stop();
    channel.connect();
    channel.stop();
    await flush();
    expect(clock.pending()).toHaveLength(0);
  });

  it("opens one socket after connect, stop, connect while the first token read is still under way", async () => {
    const reads: Array<(t: string) => void> = [];
    const { channel, sockets } = setup("t", () => new Promise((resolve) => reads.push(resolve)));
    channel.connect();
    channel.stop();
    channel.connect();
    expect(reads).toHaveLength(2);
    reads[0]("t");
    await flush();
    expect(sockets).toHaveLength(0);
    // The first read ending must not let a third connect start a read of its own.
    channel.connect();
    expect(reads).toHaveLength(2);
    reads[1]("t");
    await flush();
    channel.connect();
    await flush();
    expect(sockets).toHaveLength(1);
    expect(reads).toHaveLength(2);
  });

  it("makes no attempt without a token and ends the attempts when the token goes", async () => {
    const { channel, sockets, clock, state } = setup(null);
    channel.connect();
    await flush();
    expect(sockets).toHaveLength(0);
    expect(clock.pending()).toHaveLength(0);
    state.token = "t";
    channel.connect();
    await flush();
    state.token = null;
    sockets[0].serverCloses();
    await clock.advance(1000);
    expect(sockets).toHaveLength(1);
    expect(clock.pending()).toHaveLength(0);
  });

  it("sends only while open, and queues nothing", async () => {
    const { channel, sockets, clock } = setup();
    expect(channel.send({ type: "typing", to: "u" })).toBe(false);
    channel.connect();
    await flush();
    expect(channel.send({ type: "typing", to: "u" })).toBe(false);
    sockets[0].serverOpens();
    expect(channel.send({ type: "presence", game: null })).toBe(true);
    sockets[0].serverCloses();
    expect(channel.send({ type: "typing", to: "u" })).toBe(false);
    await clock.advance(1000);
    sockets[1].serverOpens();
    expect(sockets[0].sent).toEqual(['{"type":"presence","game":null}']);
    expect(sockets[1].sent).toEqual([]);
  });

  it("hands __ws_open and parsed messages to every listener; bad JSON and failing listeners stop nothing", async () => {
    const { channel, sockets, errors } = setup();
    const got: RealtimeMessage[] = [];
    channel.subscribe(() => {
      throw new Error("boom");
    });
    const off = channel.subscribe((m) => got.push(m));
    channel.connect();
    await flush();
    sockets[0].serverOpens();
    sockets[0].serverSends("not json");
    sockets[0].serverSends('{"type":"typing","from":"b"}');
    expect(got).toEqual([{ type: "__ws_open" }, { type: "typing", from: "b" }]);
    expect(errors).toEqual(["ws listener error:"]);
    off();
    sockets[0].serverSends('{"type":"typing","from":"c"}');
    expect(got).toHaveLength(2);
  });

  it("ignores events of a socket that is no longer current", async () => {
    const { channel, sockets, clock } = setup();
    const got: RealtimeMessage[] = [];
    channel.subscribe((m) => got.push(m));
    channel.connect();
    await flush();
    const old = sockets[0];
    old.serverCloses();
    await clock.advance(1000);
    old.serverSends('{"type":"dm"}');
    old.onopen?.({});
    // Only the close of the then current socket is told (the channel is down and tries again).
    expect(got).toEqual([{ type: "__ws_down" }]);
    sockets[1].serverOpens();
    expect(got).toEqual([{ type: "__ws_down" }, { type: "__ws_open" }]);
  });
});
