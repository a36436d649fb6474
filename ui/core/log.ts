// Developer log: one line per event. Failures carry a fixed English prefix ending in "failed:".
const text = (e: unknown) => (e instanceof Error ? e.message || String(e) : String(e));

export function logError(prefix: string, e: unknown): void {
  console.error(`${prefix} ${text(e)}`);
}
export function logWarn(prefix: string, e: unknown): void {
  console.warn(`${prefix} ${text(e)}`);
}
export function logDebug(prefix: string, e: unknown): void {
  console.debug(`${prefix} ${text(e)}`);
}
