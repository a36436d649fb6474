// Window facility: acts on the window the client runs in ("main"). Wrappers from contracts/host.json.
export * from "./gen/window";
export type { Monitor, PhysicalPosition, PhysicalSize } from "./gen/contract";
