// The host's own commands, one typed function each.
import { invoke } from "./bridge";

export interface GameInfo {
  exe: string;
  name: string;
  slug: string;
}

export const detectGame = (games: GameInfo[]) => invoke<GameInfo | null>("detect_game", { games });
export const captureScreen = () => invoke<string>("capture_screen");
export const captureScreenSilent = () => invoke<string>("capture_screen_silent");
export const scanSteamLibrary = () => invoke<string[]>("scan_steam_library");
export const rpcInit = (clientId: string) => invoke<null>("rpc_init", { clientId });
export const rpcSet = (details: string | null, stateText: string | null) =>
  invoke<null>("rpc_set", { details, stateText });
export const rpcClear = () => invoke<null>("rpc_clear");
export const setGamepadEnabled = (enabled: boolean) => invoke<null>("set_gamepad_enabled", { enabled });
export const setGamepadCapture = (capture: boolean) => invoke<null>("set_gamepad_capture", { capture });
/** Whether the host could load the system's controller library (with the reason when not). */
export const gamepadStatus = () => invoke<{ supported: boolean; reason?: string }>("gamepad_status");
export const openSpeechSettings = () => invoke<null>("open_speech_settings");

export type GamepadNav = "confirm" | "back" | "up" | "down" | "left" | "right";
export const GAMEPAD_NAV_EVENT = "gamepad://nav";
export const GAMEPAD_SUMMON_EVENT = "gamepad://summon";
