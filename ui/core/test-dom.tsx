// Shared by the client's Vitest suites: mounting inside the real Localizer, an in-memory preference
// store, and clicks and typing the way React listens for them.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { catalog, LANGUAGES } from "./i18n/catalog";
import { Localizer } from "./i18n/localizer";
import { LocalizerProvider } from "./i18n/react";
import { memoryPrefs } from "./memoryPrefs";
import type { PreferenceStore } from "./prefs";

export { memoryPrefs };

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let roots: Root[] = [];
export function mount(ui: ReactNode, prefs: PreferenceStore = memoryPrefs()) {
  const localizer = new Localizer({ tables: catalog, languages: LANGUAGES, prefs, platformLanguage: () => "en" });
  const div = document.createElement("div");
  document.body.append(div);
  const root = createRoot(div);
  roots.push(root);
  const wrap = (n: ReactNode) => <LocalizerProvider localizer={localizer}>{n}</LocalizerProvider>;
  act(() => root.render(wrap(ui)));
  return {
    div,
    localizer,
    rerender: (next: ReactNode) => act(() => root.render(wrap(next))),
    unmount: () => act(() => root.unmount()),
  };
}
export function unmountAll() {
  act(() => roots.forEach((r) => r.unmount()));
  roots = [];
  document.body.innerHTML = "";
}

export function click(el: Element | null) {
  if (!el) throw new Error("element not found");
  act(() => void (el as HTMLElement).click());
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
