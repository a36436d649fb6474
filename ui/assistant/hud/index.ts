// HUD reading: the one import path for the rest of the client.
export { HudRow } from "./HudSettings";
export { mergeHud, scanHudNow, type HudReading, type HudScanDeps } from "./reading";
export { useHudReading, type HudState } from "./useHudReading";
