// The session token lives only in the host's protected secret storage, never in local storage.
import { secretDelete, secretGet, secretSet } from "../host";

export const TOKEN_ENTRY = "hinto_token";

export interface SessionStore {
  /** The stored token, or null; an empty token counts as none. */
  get(): Promise<string | null>;
  set(token: string): Promise<void>;
  clear(): Promise<void>;
}

export const hostSessionStore: SessionStore = {
  async get() {
    const t = await secretGet(TOKEN_ENTRY);
    return typeof t === "string" && t !== "" ? t : null;
  },
  async set(token) {
    await secretSet(TOKEN_ENTRY, token);
  },
  async clear() {
    await secretDelete(TOKEN_ENTRY);
  },
};
