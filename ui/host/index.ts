export * from "./bridge";
export * from "./commands";
export * as hostWindow from "./window";
export * as shortcuts from "./shortcuts";
export * from "./shell";
export * as updater from "./updater";
