// Global shortcuts: each press and release of a registered accelerator arrives as an event.
import { invoke, listen } from "./bridge";
import type { ShortcutEvent } from "./gen/contract";
import { SHORTCUT_EVENT } from "./gen/shortcuts";

export { isRegistered, SHORTCUT_EVENT } from "./gen/shortcuts";
export type { ShortcutEvent, ShortcutState } from "./gen/contract";
export type ShortcutHandler = (ev: ShortcutEvent) => void;

const handlers = new Map<string, ShortcutHandler>();
let subscribed = false;

const norm = (a: string) => a.toLowerCase();

function ensureSubscribed() {
  if (subscribed) return;
  subscribed = true;
  listen(SHORTCUT_EVENT, (ev) => handlers.get(norm(ev.shortcut))?.(ev));
}

export async function register(accelerators: string | string[], handler: ShortcutHandler): Promise<null> {
  const list = Array.isArray(accelerators) ? accelerators : [accelerators];
  ensureSubscribed();
  await invoke("shortcut.register", { accelerators: list });
  for (const a of list) handlers.set(norm(a), handler);
  return null;
}

export async function unregister(accelerators: string | string[]): Promise<null> {
  const list = Array.isArray(accelerators) ? accelerators : [accelerators];
  await invoke("shortcut.unregister", { accelerators: list });
  for (const a of list) handlers.delete(norm(a));
  return null;
}
