// The client side of the transport: call shape with the bridge key, rejection texts, listeners.
import { afterEach, describe, expect, it, vi } from "vitest";
import { HOST_EVENT, hostAvailable, invoke, invokeAny, listen, listenAny, listenId, unlisten } from "./bridge";
import * as shortcuts from "./shortcuts";

type Post = (m: unknown) => Promise<unknown>;

function installHost(post: Post, key = "k-1") {
  const w = window as unknown as Record<string, unknown>;
  w.webkit = { messageHandlers: { hinto: { postMessage: post } } };
  w.__HINTO_CONFIG__ = { serviceUrl: "http://x", version: "1.1.2", bridgeKey: key };
}

const hostEvent = (event: string, payload: unknown) =>
  window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { event, payload } }));

/** WebView2's page side: what the page posted, and replies posted back by the "host". */
class FakeWebView2 {
  posted: unknown[] = [];
  private listeners: ((e: { data: unknown }) => void)[] = [];
  postMessage(m: unknown) {
    // The engine hands the host a JSON copy: nothing the page keeps a reference to.
    this.posted.push(JSON.parse(JSON.stringify(m)));
  }
  addEventListener(type: string, l: (e: { data: unknown }) => void) {
    if (type === "message") this.listeners.push(l);
  }
  reply(data: unknown) {
    for (const l of this.listeners) l({ data });
  }
  get listenerCount() {
    return this.listeners.length;
  }
}

function installWebView2(key = "k-2") {
  const port = new FakeWebView2();
  const w = window as unknown as Record<string, unknown>;
  w.chrome = { webview: port };
  w.__HINTO_CONFIG__ = { serviceUrl: "http://x", version: "1.1.2", bridgeKey: key };
  return port;
}

afterEach(() => {
  const w = window as unknown as Record<string, unknown>;
  delete w.webkit;
  delete w.chrome;
  delete w.__HINTO_CONFIG__;
});

describe("invoke", () => {
  it("posts the command, its arguments and the bridge key, and answers the host's value", async () => {
    const post = vi.fn<Post>().mockResolvedValue("1.1.2");
    installHost(post, "secret-key");
    await expect(invoke("app.version")).resolves.toBe("1.1.2");
    await invoke("set_gamepad_enabled", { enabled: true });
    expect(post.mock.calls).toEqual([
      [{ cmd: "app.version", args: {}, key: "secret-key" }],
      [{ cmd: "set_gamepad_enabled", args: { enabled: true }, key: "secret-key" }],
    ]);
  });

  it("rejects with the host's error text, and without a host", async () => {
    installHost(() => Promise.reject(new Error("command `x` not found")));
    await expect(invokeAny("x")).rejects.toThrow("command `x` not found");
    const w = window as unknown as Record<string, unknown>;
    delete w.webkit;
    await expect(invokeAny("x")).rejects.toThrow("host bridge unavailable");
  });

  it("takes only the contract's names, arguments and events (checked by the compiler)", () => {
    installHost(() => Promise.resolve(null));
    const misuses = [
      // @ts-expect-error not a command of contracts/host.json
      () => invoke("window.shwo"),
      // @ts-expect-error a required argument missing
      () => invoke("set_gamepad_enabled"),
      // @ts-expect-error an argument of the wrong type
      () => invoke("set_gamepad_enabled", { enabled: "yes" }),
      // @ts-expect-error an argument the command does not read
      () => invoke("window.show", { now: true }),
      // @ts-expect-error not an event of contracts/host.json
      () => listen("gamepad://naw", () => undefined),
      // @ts-expect-error a payload of another type
      () => listen("gamepad://nav", (p: number) => p),
    ];
    expect(misuses).toHaveLength(6);
  });
});

describe("invoke through WebView2 web messages", () => {
  it("posts the id first, then the command, its arguments and the bridge key", async () => {
    const port = installWebView2("secret-2");
    expect(hostAvailable()).toBe(true);
    const a = invoke("set_gamepad_enabled", { enabled: true });
    const b = invokeAny("app.version");
    const [first, second] = port.posted as { id: number }[];
    // The host reads the id from the start of the message's JSON text.
    expect(JSON.stringify(first)).toBe(`{"id":${first.id},"cmd":"set_gamepad_enabled","args":{"enabled":true},"key":"secret-2"}`);
    expect(second).toEqual({ id: expect.any(Number), cmd: "app.version", args: {}, key: "secret-2" });
    expect(second.id).not.toBe(first.id);
    port.reply({ id: first.id, result: null });
    port.reply({ id: second.id, result: "1.1.2" });
    await expect(a).resolves.toBeNull();
    await expect(b).resolves.toBe("1.1.2");
  });

  it("settles each call by its own id, whatever order the replies come in, and rejects with the host's text", async () => {
    const port = installWebView2();
    const calls = ["a", "b", "c"].map((cmd) => invokeAny(cmd));
    const ids = (port.posted as { id: number }[]).map((m) => m.id);
    port.reply({ id: ids[2], result: { n: 3 } });
    port.reply({ id: ids[0], error: "host call refused: unknown sender" });
    port.reply({ id: 999999, result: "nobody asked" });
    port.reply("not a reply");
    port.reply(null);
    port.reply({ id: ids[1], result: [2] });
    // A second reply to a settled call changes nothing.
    port.reply({ id: ids[2], result: "late duplicate" });
    await expect(calls[0]).rejects.toThrow("host call refused: unknown sender");
    await expect(calls[1]).resolves.toEqual([2]);
    await expect(calls[2]).resolves.toEqual({ n: 3 });
    expect(port.listenerCount).toBe(1);
  });

  it("prefers WebKit's handler where both exist, and has no host without either", async () => {
    const post = vi.fn<Post>().mockResolvedValue("webkit");
    installHost(post);
    const port = new FakeWebView2();
    (window as unknown as Record<string, unknown>).chrome = { webview: port };
    await expect(invokeAny("app.version")).resolves.toBe("webkit");
    expect(port.posted).toEqual([]);
    const w = window as unknown as Record<string, unknown>;
    delete w.webkit;
    delete w.chrome;
    expect(hostAvailable()).toBe(false);
    await expect(invokeAny("x")).rejects.toThrow("host bridge unavailable");
  });
});

describe("events", () => {
  it("delivers to listeners of the name until they are removed; a failing listener does not stop others", () => {
    const got: unknown[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const stopA = listenAny<number>("t://a", (p) => got.push(["a", p]));
    listenAny<number>("t://a", () => {
      throw new Error("boom");
    });
    const idB = listenId<number>("t://b", (p) => got.push(["b", p]));
    hostEvent("t://a", 1);
    hostEvent("t://b", 2);
    hostEvent("t://c", 3);
    stopA();
    unlisten(idB);
    hostEvent("t://a", 4);
    hostEvent("t://b", 5);
    expect(got).toEqual([
      ["a", 1],
      ["b", 2],
    ]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it("routes shortcut events to the handler registered for that accelerator, whatever the case", async () => {
    installHost(vi.fn<Post>().mockResolvedValue(null));
    const seen: string[] = [];
    await shortcuts.register("CommandOrControl+Shift+H", (e) => seen.push(`H ${e.state}`));
    await shortcuts.register(["Ctrl+Alt+K"], (e) => seen.push(`K ${e.state}`));
    hostEvent("shortcut://event", { shortcut: "commandorcontrol+shift+h", id: 1, state: "Pressed" });
    hostEvent("shortcut://event", { shortcut: "Ctrl+Alt+K", id: 2, state: "Released" });
    await shortcuts.unregister("Ctrl+Alt+K");
    hostEvent("shortcut://event", { shortcut: "Ctrl+Alt+K", id: 2, state: "Pressed" });
    expect(seen).toEqual(["H Pressed", "K Released"]);
  });
});
