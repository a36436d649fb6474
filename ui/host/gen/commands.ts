// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
import { invoke } from "../bridge";
import type { GameInfo } from "./contract";

export const detectGame = (games: GameInfo[]) => invoke("detect_game", { games });
export const captureScreen = () => invoke("capture_screen");
export const captureScreenSilent = () => invoke("capture_screen_silent");
export const scanSteamLibrary = () => invoke("scan_steam_library");
export const rpcInit = (clientId: string) => invoke("rpc_init", { clientId });
export const rpcSet = (details: string | null, stateText: string | null) => invoke("rpc_set", { details, stateText });
export const rpcClear = () => invoke("rpc_clear");
export const setGamepadEnabled = (enabled: boolean) => invoke("set_gamepad_enabled", { enabled });
export const setGamepadCapture = (capture: boolean) => invoke("set_gamepad_capture", { capture });
/** Whether the host could load the system's controller library (with the reason when not). */
export const gamepadStatus = () => invoke("gamepad_status");
export const openSpeechSettings = () => invoke("open_speech_settings");
export const GAMEPAD_NAV_EVENT = "gamepad://nav";
export const GAMEPAD_SUMMON_EVENT = "gamepad://summon";
