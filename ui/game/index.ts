// The game context's public entry: the only path other parts of the client import it by.
export type { GameRecord } from "./catalogue";
export { PlayingBar, type HudSummary } from "./PlayingBar";
export { questionGame, useGameContext, type GameContext, type GameContextOptions } from "./useGameContext";
export { SteamLibraryView, type SteamLibraryViewProps } from "./SteamLibraryView";
export { GameProfiles, type GameProfilesProps } from "./GameProfiles";
export { GameRequestForm } from "./GameRequestForm";
export { QuickPanel, useGamepadPanel, useGamepadSwitch, type GamepadPanel, type GamepadPanelOptions } from "./gamepad";
