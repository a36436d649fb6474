// Updater facility: check for a newer signed build, then download and install it.
import { invoke, listen } from "./bridge";

export interface UpdateDescription {
  currentVersion: string;
  version: string;
  pubDate?: string | null;
  notes?: string | null;
  manifest?: unknown;
  /** True when the system's package manager installed this copy: it updates it, not the app. */
  systemPackage?: boolean;
}

/** The update found, or null when the running version is current. */
export const check = () => invoke<UpdateDescription | null>("updater.check");
/** Installs the update found by the last check; the client restarts the process afterwards. */
export const downloadAndInstall = () => invoke<null>("updater.download_and_install");

export interface UpdateProgress {
  /** Bytes downloaded so far. */
  received: number;
  /** Size of the download, 0 when the server did not say. */
  total: number;
}
export const UPDATE_PROGRESS_EVENT = "updater://progress";
/** Progress of the running download; returns the function that stops listening. */
export const onProgress = (handler: (p: UpdateProgress) => void) => listen<UpdateProgress>(UPDATE_PROGRESS_EVENT, handler);
