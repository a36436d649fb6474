// The gamepad quick panel's public entry.
export { QuickPanel, type QuickPanelProps } from "./QuickPanel";
export { useGamepadPanel, useGamepadSwitch, type GamepadPanel, type GamepadPanelOptions } from "./useGamepadPanel";
