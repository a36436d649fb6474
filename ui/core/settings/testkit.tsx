// Test support for the settings: a mounted tree inside a Localizer, an in-memory preference store,
// a scripted service behind the real request operation, and a recording host bridge.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { setApiContext } from "../api";
import { catalog, LANGUAGES } from "../i18n/catalog";
import { Localizer } from "../i18n/localizer";
import { LocalizerProvider } from "../i18n/react";
import type { PreferenceStore } from "../prefs";
import { installFakeHost, type FakeHandler } from "../../host/testing";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function memoryPrefs(init: Record<string, string> = {}): PreferenceStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(init));
  return {
    data,
    get: (k) => data.get(k) ?? null,
    set: (k, v) => void data.set(k, v),
    remove: (k) => void data.delete(k),
  };
}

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

let roots: Root[] = [];
export function mount(ui: ReactNode, prefs: PreferenceStore = memoryPrefs()) {
  const localizer = new Localizer({ tables: catalog, languages: LANGUAGES, prefs, platformLanguage: () => "en" });
  const div = document.createElement("div");
  document.body.append(div);
  const root = createRoot(div);
  roots.push(root);
  act(() => root.render(<LocalizerProvider localizer={localizer}>{ui}</LocalizerProvider>));
  return {
    div,
    localizer,
    rerender: (next: ReactNode) =>
      act(() => root.render(<LocalizerProvider localizer={localizer}>{next}</LocalizerProvider>)),
    unmount: () => act(() => root.unmount()),
  };
}
export function unmountAll() {
  act(() => roots.forEach((r) => r.unmount()));
  roots = [];
  document.body.innerHTML = "";
}

/** Lets pending promises (service answers) settle inside act. */
export const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

export const byText = (root: ParentNode, selector: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(selector)].find((el) => el.textContent?.trim() === text) ?? null;

export function click(el: Element | null) {
  if (!el) throw new Error("element not found");
  act(() => (el as HTMLElement).click());
}

/** Types into a controlled input the way React listens for it. */
export function type(el: Element | null, value: string) {
  if (!el) throw new Error("input not found");
  const input = el as HTMLInputElement | HTMLTextAreaElement;
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function key(init: KeyboardEventInit, target: EventTarget = document.activeElement ?? document.body) {
  const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(ev));
  return ev;
}
