// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
import { invoke } from "../bridge";

export const isRegistered = (accelerator: string) => invoke("shortcut.is_registered", { accelerator });
export const SHORTCUT_EVENT = "shortcut://event";
