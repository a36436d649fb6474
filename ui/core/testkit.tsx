// Test support for the settings: a mounted tree inside a Localizer, an in-memory preference store,
// a scripted service behind the real request operation, and a recording host bridge.
import { act, useState, type ReactNode } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import type { Friend, Group, Profile } from "./gen/service";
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
  unread.count = 0;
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
      const res = new Response(a.body === undefined ? "" : JSON.stringify(a.body), { status: a.status ?? 200 });
      unread.count++;
      for (const m of ["json", "text"] as const) {
        const body = res[m].bind(res) as () => Promise<unknown>;
        Object.defineProperty(res, m, { value: () => body().finally(() => unread.count--) });
      }
      return res;
    }) as typeof fetch,
  });
  return { seen, token };
}

/** A host bridge answering from `handlers`; unknown commands fail like the real bridge. */
export function fakeHost(handlers: Record<string, FakeHandler> = {}) {
  return installFakeHost(handlers).calls;
}

// Answers the fake service has given that the client has not read yet.
const unread = { count: 0 };

/**
 * Waits until the client is at rest: every answer the fake service gave has been read and what
 * followed from it (renders, effects, further calls) has run. Answers the test holds back stay
 * pending.
 */
export async function settle(limitMs = 5000) {
  const end = Date.now() + limitMs;
  let calm = 0;
  while (calm < 2) {
    const before = unread.count;
    await act(() => new Promise((r) => setTimeout(r, 0)));
    calm = unread.count === 0 && before === 0 ? calm + 1 : 0;
    if (Date.now() > end) throw new Error(`the client left ${unread.count} answer(s) unread`);
  }
}

export const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(selector)].find((el) => el.textContent?.trim() === text) ?? null;

export function key(init: KeyboardEventInit, target: EventTarget = document.activeElement ?? document.body) {
  const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(ev));
  return ev;
}

/** A user record as the service sends it, with what the test names in place of the defaults. */
export function testUser(over: Partial<UserRecord> = {}): UserRecord {
  return {
    id: "u1",
    email: "ana@example.com",
    displayName: "Ana",
    friendCode: "HINTO-ANA234",
    persona: "default",
    customPersonaPrompt: "",
    playthroughProfiles: [],
    hidePresence: false,
    hideGame: false,
    voiceUsage: { used: 0, limit: 30, blocked: false },
    ...over,
  };
}

/** A playthrough profile as the service sends it: every member, empty unless the test names it. */
export const testProfile = (over: Partial<Profile> & { game: string }): Profile => ({
  className: "",
  level: "",
  party: "",
  difficulty: "",
  notes: "",
  ...over,
});

/** A friend row as the service sends it: offline and in no game unless the test says so. */
export const testFriend = (over: Partial<Friend> & Pick<Friend, "id" | "userId" | "displayName">): Friend => ({
  online: false,
  game: null,
  ...over,
});

/** A group as the service sends it: nothing unread or pinned unless the test says so. */
export const testGroup = (over: Partial<Group> & Pick<Group, "id" | "name" | "owner">): Group => ({
  members: [],
  memberCount: over.members?.length ?? 0,
  unread: 0,
  mentionUnread: 0,
  pinned: null,
  createdAt: "",
  ...over,
});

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
