// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
import { invoke, listen, type Unlisten } from "../bridge";
import type { UpdateProgress } from "./contract";

/** The update found, or null when the running version is current. */
export const check = () => invoke("updater.check");
/** Installs the update found by the last check; the client restarts the process afterwards. */
export const downloadAndInstall = () => invoke("updater.download_and_install");
export const UPDATE_PROGRESS_EVENT = "updater://progress";
/** Progress of the running download; returns the function that stops listening. */
export const onProgress = (handler: (payload: UpdateProgress) => void): Unlisten =>
  listen("updater://progress", handler);
