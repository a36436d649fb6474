// Updater facility: check for a newer signed build, then download and install it; progress events.
// Wrappers from contracts/host.json.
export * from "./gen/updater";
export type { UpdateDescription, UpdateProgress } from "./gen/contract";
