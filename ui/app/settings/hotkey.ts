// Turning key presses into accelerator texts, and accelerators into the text the player reads.

/** What a key press does to a capturing field. */
export type CaptureStep = { kind: "cancel" } | { kind: "ignore" } | { kind: "combo"; accelerator: string };

export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey" | "altKey">;

// The Windows/Super key is no modifier of ours, but pressing it alone must not end capture.
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper"]);
const FUNCTION_KEY = /^F([1-9]|1[0-2])$/;

function mainKey(key: string): string | null {
  if (key === " " || key === "Spacebar") return "Space";
  if (FUNCTION_KEY.test(key)) return key;
  // One produced character (counted in code points, so an astral character counts once).
  if ([...key].length === 1) return key.toUpperCase();
  return null;
}

export function captureStep(ev: KeyPress): CaptureStep {
  if (ev.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(ev.key)) return { kind: "ignore" };
  const mods: string[] = [];
  if (ev.ctrlKey) mods.push("CommandOrControl");
  if (ev.shiftKey) mods.push("Shift");
  if (ev.altKey) mods.push("Alt");
  if (mods.length === 0) return { kind: "ignore" };
  const key = mainKey(ev.key);
  if (key === null) return { kind: "ignore" };
  return { kind: "combo", accelerator: [...mods, key].join("+") };
}

export interface KeyNames {
  ctrl: string;
  shift: string;
  alt: string;
}

const ENGLISH_KEYS: KeyNames = { ctrl: "Ctrl", shift: "Shift", alt: "Alt" };

/** "CommandOrControl+Shift+H" reads as "Ctrl + Shift + H", with the modifiers as the player's keyboard names them. */
export function displayAccelerator(accelerator: string, names: KeyNames = ENGLISH_KEYS): string {
  const shown: Record<string, string> = { CommandOrControl: names.ctrl, Ctrl: names.ctrl, Control: names.ctrl, Shift: names.shift, Alt: names.alt };
  return accelerator
    .split("+")
    .map((part) => shown[part] ?? part)
    .join(" + ");
}
