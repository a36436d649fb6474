// The game context's public entry.
export { QuickPanel, useGamepadPanel, type GamepadPanel, type GamepadPanelOptions } from "./gamepad";
