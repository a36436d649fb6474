import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_HOTKEY } from "../../core/prefs";
import { captureStep, displayAccelerator, type KeyPress } from "./hotkey";
import { HotkeyField } from "./HotkeyField";
import { click, key, mount, unmountAll } from "../../core/testkit";
import { voiceUsageTone } from "../../assistant";

afterEach(unmountAll);

const press = (k: string, mods: Partial<Omit<KeyPress, "key">> = {}): KeyPress => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = { ctrlKey: true };

describe("capture of a key press", () => {
  it.each<[string, KeyPress, ReturnType<typeof captureStep>]>([
    ["Ctrl+Shift+K", press("K", { ctrlKey: true, shiftKey: true }), { kind: "combo", accelerator: "CommandOrControl+Shift+K" }],
    ["Ctrl+k (lower case)", press("k", ctrl), { kind: "combo", accelerator: "CommandOrControl+K" }],
    ["K alone", press("k"), { kind: "ignore" }],
    ["Ctrl alone", press("Control", ctrl), { kind: "ignore" }],
    ["Shift alone", press("Shift", { shiftKey: true }), { kind: "ignore" }],
    ["Windows key with Ctrl", press("Meta", ctrl), { kind: "ignore" }],
    ["Windows key is no modifier", { ...press("k"), metaKey: true } as KeyPress, { kind: "ignore" }],
    ["Ctrl+Enter", press("Enter", ctrl), { kind: "ignore" }],
    ["Ctrl+Left", press("ArrowLeft", ctrl), { kind: "ignore" }],
    ["Ctrl+Tab", press("Tab", ctrl), { kind: "ignore" }],
    ["Ctrl+F13", press("F13", ctrl), { kind: "ignore" }],
    ["Escape", press("Escape"), { kind: "cancel" }],
    ["Ctrl+Escape", press("Escape", ctrl), { kind: "cancel" }],
    ["Ctrl+Alt+F5", press("F5", { ctrlKey: true, altKey: true }), { kind: "combo", accelerator: "CommandOrControl+Alt+F5" }],
    ["Shift+F12", press("F12", { shiftKey: true }), { kind: "combo", accelerator: "Shift+F12" }],
    ["Alt+Space", press(" ", { altKey: true }), { kind: "combo", accelerator: "Alt+Space" }],
    ["all three, fixed order", press("X", { altKey: true, shiftKey: true, ctrlKey: true }), { kind: "combo", accelerator: "CommandOrControl+Shift+Alt+X" }],
    ["Ctrl+ü", press("ü", ctrl), { kind: "combo", accelerator: "CommandOrControl+Ü" }],
  ])("%s", (_, ev, expected) => {
    expect(captureStep(ev)).toEqual(expected);
  });

  it("reads accelerators the way the player writes them", () => {
    expect(displayAccelerator("CommandOrControl+Shift+H")).toBe("Ctrl + Shift + H");
    expect(displayAccelerator("Alt+Space")).toBe("Alt + Space");
    expect(displayAccelerator("CommandOrControl+Shift+Alt+H", { ctrl: "Strg", shift: "Umschalt", alt: "Alt" })).toBe("Strg + Umschalt + Alt + H");
  });
});

function Harness({ initial, onChange }: { initial: string; onChange: (a: string) => void }) {
  const [v, setV] = useState(initial);
  return (
    <HotkeyField
      value={v}
      defaultValue={DEFAULT_HOTKEY}
      onChange={(a) => {
        onChange(a);
        setV(a);
      }}
    />
  );
}

describe("HotkeyField", () => {
  const field = (div: HTMLElement) => div.querySelector<HTMLButtonElement>(".hotkey-field")!;
  const reset = (div: HTMLElement) => div.querySelector<HTMLButtonElement>(".hotkey-reset");

  it("captures a combination, takes every key before the rest of the client, and resets to the default", () => {
    const changes: string[] = [];
    const { div } = mount(<Harness initial={DEFAULT_HOTKEY} onChange={(a) => changes.push(a)} />);
    const elsewhere = vi.fn();
    window.addEventListener("keydown", elsewhere);
    try {
      expect(field(div).textContent).toBe("Ctrl + Shift + H");
      expect(reset(div)).toBeNull();

      click(field(div));
      expect(field(div).textContent).toBe("Press a key combo…");
      // Ignored presses keep capturing, and nothing else in the client sees them.
      for (const ev of [press("k"), press("Control", ctrl), press("Enter", ctrl), press("ArrowLeft", ctrl)]) {
        expect(key(ev).defaultPrevented).toBe(true);
      }
      expect(elsewhere).not.toHaveBeenCalled();
      expect(field(div).textContent).toBe("Press a key combo…");
      expect(changes).toEqual([]);

      key(press("K", { ctrlKey: true, shiftKey: true }));
      expect(changes).toEqual(["CommandOrControl+Shift+K"]);
      expect(field(div).textContent).toBe("Ctrl + Shift + K");
      // Capture has ended: keys reach the client again.
      expect(key(press("a")).defaultPrevented).toBe(false);
      expect(elsewhere).toHaveBeenCalledTimes(1);

      expect(reset(div)!.title).toBe("Reset");
      click(reset(div));
      expect(changes.at(-1)).toBe(DEFAULT_HOTKEY);
      expect(field(div).textContent).toBe("Ctrl + Shift + H");
      expect(reset(div)).toBeNull();
    } finally {
      window.removeEventListener("keydown", elsewhere);
    }
  });

  it("Escape and a second press end capture without a change; the reset button hides while capturing", () => {
    const changes: string[] = [];
    const { div } = mount(<Harness initial="Alt+F5" onChange={(a) => changes.push(a)} />);
    expect(reset(div)).not.toBeNull();
    click(field(div));
    expect(reset(div)).toBeNull();
    key(press("Escape"));
    expect(field(div).textContent).toBe("Alt + F5");
    click(field(div));
    click(field(div));
    expect(field(div).getAttribute("aria-pressed")).toBe("false");
    key(press("K", ctrl));
    expect(changes).toEqual([]);
  });

  it("stops capturing when it goes away, and only one field captures at a time", () => {
    const a: string[] = [];
    const b: string[] = [];
    const first = mount(<Harness initial={DEFAULT_HOTKEY} onChange={(x) => a.push(x)} />);
    const second = mount(<Harness initial="CommandOrControl+Shift+M" onChange={(x) => b.push(x)} />);
    click(field(first.div));
    click(field(second.div));
    expect(field(first.div).getAttribute("aria-pressed")).toBe("false");
    key(press("J", ctrl));
    expect([a, b]).toEqual([[], ["CommandOrControl+J"]]);

    click(field(first.div));
    first.unmount();
    expect(key(press("J", ctrl)).defaultPrevented).toBe(false);
    expect(a).toEqual([]);
  });
});

describe("voice usage colour", () => {
  it.each([
    [{ used: 24, limit: 30, blocked: false }, "warning"],
    [{ used: 23, limit: 30, blocked: false }, "normal"],
    [{ used: 30, limit: 30, blocked: false }, "warning"],
    [{ used: 0, limit: 30, blocked: true }, "error"],
    [{ used: 30, limit: 30, blocked: true }, "error"],
  ] as const)("%o is %s", (usage, tone) => {
    expect(voiceUsageTone(usage)).toBe(tone);
  });
});
