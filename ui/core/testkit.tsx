// Test support for the settings: a mounted tree inside a Localizer, an in-memory preference store,
// a scripted service behind the real request operation, and a recording host bridge.
import { act, useState, type ReactNode } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import type { UserRecord } from "./types";
import { setApiContext } from "./api";
import { installFakeHost, type FakeHandler } from "../host/testing";

import { unmountAll } from "./test-dom";

export { click, mount, type, unmountAll } from "./test-dom";

export interface SeenRequest {
  method: string;
  path: string;
  body: unknown;
  auth: string | null;
}
export type Answer = { status?: number; body?: unknown };

/** Routes the client's service calls to `answer`; a pending answer is a promise the test resolves. */
export function fakeService(answer: (req: SeenRequest) => Answer | Promise<Answer>) {
  const seen: SeenRequest[] = [];
  const token = { value: "tok" as string | null };
  setApiContext({
    baseUrl: () => "http://svc.test",
    session: {
      get: async () => token.value,
      set: async (t) => void (token.value = t),
      clear: async () => void (token.value = null),
    },
    fetch: (async (url: string, init: RequestInit) => {
      const req: SeenRequest = {
        method: init.method ?? "GET",
        path: url.replace("http://svc.test", ""),
        body: init.body ? JSON.parse(String(init.body)) : null,
        auth: new Headers(init.headers).get("Authorization"),
      };
      seen.push(req);
      const a = await answer(req);
      return new Response(a.body === undefined ? "" : JSON.stringify(a.body), { status: a.status ?? 200 });
    }) as typeof fetch,
  });
  return { seen, token };
}

/** A host bridge answering from `handlers`; unknown commands fail like the real bridge. */
export function fakeHost(handlers: Record<string, FakeHandler> = {}) {
  return installFakeHost(handlers).calls;
}

/** Lets pending promises (service answers) settle inside act. */
export const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

export const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(selector)].find((el) => el.textContent?.trim() === text) ?? null;

export function key(init: KeyboardEventInit, target: EventTarget = document.activeElement ?? document.body) {
  const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(ev));
  return ev;
}

/** Holds the user record like the root does, applying every update. */
export function withUser(initial: UserRecord, render: (u: UserRecord, update: (p: Partial<UserRecord>) => void) => ReactNode) {
  const updates: Partial<UserRecord>[] = [];
  function Root() {
    const [u, setU] = useState(initial);
    return render(u, (p) => {
      updates.push(p);
      setU((cur) => ({ ...cur, ...p }));
    });
  }
  return { updates, ui: <Root /> };
}

export function deferred() {
  let resolve!: (a: Answer) => void;
  const promise = new Promise<Answer>((r) => (resolve = r));
  return { promise, resolve };
}


/** The errors logged during each test; mounted trees and mocks are cleared after it. */
export function loggedErrors(): string[] {
  const errors: string[] = [];
  beforeEach(() => {
    errors.length = 0;
    vi.spyOn(console, "error").mockImplementation((m: string) => void errors.push(m));
  });
  afterEach(() => {
    unmountAll();
    vi.restoreAllMocks();
  });
  return errors;
}
