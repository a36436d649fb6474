// Global shortcuts: each press and release of a registered accelerator arrives as an event.
import { invoke, listen } from "./bridge";

export type ShortcutState = "Pressed" | "Released";
export interface ShortcutEvent { shortcut: string; id: number; state: ShortcutState }
export type ShortcutHandler = (ev: ShortcutEvent) => void;

export const SHORTCUT_EVENT = "shortcut://event";

const handlers = new Map<string, ShortcutHandler>();
let subscribed = false;

const norm = (a: string) => a.toLowerCase();

function ensureSubscribed() {
  if (subscribed) return;
  subscribed = true;
  listen<ShortcutEvent>(SHORTCUT_EVENT, (ev) => handlers.get(norm(ev.shortcut))?.(ev));
}

export async function register(accelerators: string | string[], handler: ShortcutHandler): Promise<null> {
  const list = Array.isArray(accelerators) ? accelerators : [accelerators];
  ensureSubscribed();
  await invoke<null>("shortcut.register", { accelerators: list });
  for (const a of list) handlers.set(norm(a), handler);
  return null;
}

export async function unregister(accelerators: string | string[]): Promise<null> {
  const list = Array.isArray(accelerators) ? accelerators : [accelerators];
  await invoke<null>("shortcut.unregister", { accelerators: list });
  for (const a of list) handlers.delete(norm(a));
  return null;
}

export const isRegistered = (accelerator: string) => invoke<boolean>("shortcut.is_registered", { accelerator });
