import { describe, expect, it } from "vitest";
import type { ShortcutEvent } from "../host/shortcuts";
import { createPressFilter, ShortcutSlot, type ShortcutHost } from "./shortcutBinding";

describe("press filter", () => {
  it("accepts presses only, at least 150 ms after the last accepted one", () => {
    let now = 1000;
    const accept = createPressFilter(150, () => now);
    const at = (t: number, state: "Pressed" | "Released") => ((now = t), accept({ state }));
    expect([
      at(1000, "Pressed"), // first press
      at(1010, "Released"),
      at(1100, "Pressed"), // key repeat within 150 ms
      at(1149, "Pressed"), // still inside the window measured from the accepted press
      at(1150, "Pressed"), // exactly 150 ms later
      at(1200, "Released"),
      at(5000, "Pressed"),
    ]).toEqual([true, false, false, false, true, false, true]);
  });
});

/** A host that keeps registrations like the real one: one handler per accelerator, taken ones refused. */
function recordingHost(taken: string[] = []) {
  const log: string[] = [];
  const handlers = new Map<string, (ev: ShortcutEvent) => void>();
  const host: ShortcutHost = {
    async register(a, h) {
      log.push(`register ${a}`);
      if (taken.includes(a)) throw new Error(`${a} is already taken`);
      handlers.set(a, h);
    },
    async unregister(a) {
      log.push(`unregister ${a}`);
      if (!handlers.delete(a)) throw new Error(`${a} not registered`);
    },
  };
  const press = (a: string) => handlers.get(a)?.({ shortcut: a, id: 1, state: "Pressed" });
  return { host, log, handlers, press };
}

describe("shortcut slot", () => {
  it("releases the old accelerator, clears a stale one, then registers the new one", async () => {
    const h = recordingHost();
    let toggles = 0;
    let now = 0;
    const slot = new ShortcutSlot("hotkey setup failed:", () => toggles++, h.host, createPressFilter(150, () => now));
    await slot.bind("CommandOrControl+Shift+H");
    now = 1000;
    h.press("CommandOrControl+Shift+H");
    void slot.bind("Alt+F9"); // queued: runs after nothing else
    await slot.bind("Alt+F10");
    now = 2000;
    h.press("CommandOrControl+Shift+H");
    h.press("Alt+F9");
    h.press("Alt+F10");
    expect(toggles).toBe(2);
    expect([...h.handlers.keys()]).toEqual(["Alt+F10"]);
    expect(h.log).toEqual([
      "unregister CommandOrControl+Shift+H",
      "register CommandOrControl+Shift+H",
      "unregister CommandOrControl+Shift+H",
      "unregister Alt+F9",
      "register Alt+F9",
      "unregister Alt+F9",
      "unregister Alt+F10",
      "register Alt+F10",
    ]);
  });

  it("leaves no working shortcut when the system refuses the new combination", async () => {
    const h = recordingHost(["Alt+Tab"]);
    let toggles = 0;
    const slot = new ShortcutSlot("hotkey setup failed:", () => toggles++, h.host);
    await slot.bind("CommandOrControl+Shift+H");
    await slot.bind("Alt+Tab");
    expect(h.handlers.size).toBe(0);
    h.press("CommandOrControl+Shift+H");
    expect(toggles).toBe(0);
    await slot.bind("Alt+F9");
    h.press("Alt+F9");
    expect(toggles).toBe(1);
  });
});
