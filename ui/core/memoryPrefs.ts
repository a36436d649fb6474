// An in-memory preference store for tests; `data` shows what was written.
import type { PreferenceStore } from "./prefs";

export function memoryPrefs(init: Record<string, string> = {}): PreferenceStore & { data: Record<string, string> } {
  const data: Record<string, string> = { ...init };
  return {
    data,
    get: (k) => (Object.hasOwn(data, k) ? data[k] : null),
    set: (k, v) => void (data[k] = v),
    remove: (k) => void delete data[k],
  };
}
