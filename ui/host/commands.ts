// The host's own commands and the gamepad events: the wrappers come from contracts/host.json.
export * from "./gen/commands";
export type { GameInfo, GamepadNav } from "./gen/contract";
