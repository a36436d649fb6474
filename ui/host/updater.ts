// Updater facility: check for a newer signed build, then download and install it.
import { invoke } from "./bridge";

export interface UpdateDescription {
  currentVersion: string;
  version: string;
  pubDate?: string | null;
  notes?: string | null;
  manifest?: unknown;
}

/** The update found, or null when the running version is current. */
export const check = () => invoke<UpdateDescription | null>("updater.check");
/** Installs the update found by the last check; the client restarts the process afterwards. */
export const downloadAndInstall = () => invoke<null>("updater.download_and_install");
