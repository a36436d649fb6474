// A loaded page of history with the live messages that arrived while it loaded (kept after it).
export function withHistory<T extends { id: string }>(history: T[], live: T[]): T[] {
  const known = new Set(history.map((m) => m.id));
  return [...history, ...live.filter((m) => !known.has(m.id))];
}
