import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notifyDesktop, toggleWindow } from "./desktop";

// A fake host bridge in the page, answering the few shell operations these functions use.
let calls: string[];
let host: { visible: boolean; permitted: boolean; requestAnswer: string; showFails: boolean };
let audio: string[];

class FakeParam {
  constructor(private readonly name: string) {}
  set value(v: number) {
    audio.push(`${this.name}=${v}`);
  }
  setValueAtTime(v: number, t: number) {
    audio.push(`${this.name}.set(${v}@${t})`);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    audio.push(`${this.name}.exp(${v}@${t})`);
  }
}
class FakeAudioContext {
  currentTime = 0;
  destination = {};
  createOscillator() {
    const node = {
      type: "",
      frequency: new FakeParam("freq"),
      connect: (n: unknown) => n,
      start: (t: number) => audio.push(`start@${t}`),
      stop: (t: number) => audio.push(`stop@${t}`),
    };
    return new Proxy(node, {
      set(target, k, v) {
        if (k === "type") audio.push(`type=${v}`);
        (target as Record<string | symbol, unknown>)[k] = v;
        return true;
      },
    });
  }
  createGain() {
    return { gain: new FakeParam("gain"), connect: (n: unknown) => n };
  }
  close() {
    audio.push("close");
    return Promise.resolve();
  }
}

beforeEach(() => {
  calls = [];
  audio = [];
  host = { visible: false, permitted: true, requestAnswer: "granted", showFails: false };
  const answers: Record<string, () => unknown> = {
    "window.is_visible": () => host.visible,
    "window.show": () => ((host.visible = true), null),
    "window.hide": () => ((host.visible = false), null),
    "window.set_focus": () => null,
    "notification.is_permission_granted": () => host.permitted,
    "notification.request_permission": () => host.requestAnswer,
    "notification.show": () => {
      if (host.showFails) throw new Error("no notification daemon");
      return null;
    },
  };
  window.webkit = {
    messageHandlers: {
      hinto: {
        postMessage: async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
          calls.push(args && Object.keys(args).length ? `${cmd} ${JSON.stringify(args)}` : cmd);
          return answers[cmd]();
        },
      },
    },
  } as never;
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("notifyDesktop", () => {
  it.each([
    ["switch off", { desktop: false, sound: true }, {}, []],
    ["window visible", { desktop: true, sound: true }, { visible: true }, ["window.is_visible"]],
    [
      "permission refused",
      { desktop: true, sound: true },
      { permitted: false, requestAnswer: "denied" },
      ["window.is_visible", "notification.is_permission_granted", "notification.request_permission"],
    ],
  ])("shows nothing when %s", async (_, switches, state, expected) => {
    Object.assign(host, state);
    await notifyDesktop("Ana", "hi", () => switches);
    expect(calls).toEqual(expected);
    expect(audio).toEqual([]);
  });

  it("asks for permission once, shows the notification silently with the sound off", async () => {
    host.permitted = false;
    await notifyDesktop("Ana", "hello", () => ({ desktop: true, sound: false }));
    expect(calls.at(-1)).toBe('notification.show {"title":"Ana","body":"hello"}');
    expect(audio).toEqual([]);
  });

  it("plays the 880 Hz tone with its exact envelope and releases the device at 500 ms", async () => {
    await notifyDesktop("Ana", "hello", () => ({ desktop: true, sound: true }));
    expect(audio).toEqual([
      "type=sine",
      "freq=880",
      "gain.set(0.0001@0)",
      "gain.exp(0.25@0.01)",
      "gain.exp(0.0001@0.3)",
      "start@0",
      "stop@0.32",
    ]);
    vi.advanceTimersByTime(499);
    expect(audio).not.toContain("close");
    vi.advanceTimersByTime(1);
    expect(audio.at(-1)).toBe("close");
  });

  it("logs a failure and plays nothing", async () => {
    host.showFails = true;
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await notifyDesktop("Ana", "hello", () => ({ desktop: true, sound: true }));
    expect(err).toHaveBeenCalledWith("notify failed: no notification daemon");
    expect(audio).toEqual([]);
  });
});

describe("toggleWindow", () => {
  it("hides a visible window; shows a hidden one and then focuses it", async () => {
    host.visible = true;
    await toggleWindow();
    await toggleWindow();
    expect(calls).toEqual(["window.is_visible", "window.hide", "window.is_visible", "window.show", "window.set_focus"]);
  });
});
