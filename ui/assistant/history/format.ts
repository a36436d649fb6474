// Pure helpers of the history view: relative times and the pinned category list.

/** "just now", "5m ago", "3h ago", "6d ago", else the local date; the same in every language. */
export function relativeTime(at: string, now: number = Date.now()): string {
  const t = Date.parse(at);
  if (Number.isNaN(t)) return "";
  const m = Math.floor((now - t) / 60000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return new Date(t).toLocaleDateString();
}

export const withCategory = (pinned: readonly string[], name: string) =>
  pinned.includes(name) ? [...pinned] : [...pinned, name];

export const withoutCategory = (pinned: readonly string[], name: string) => pinned.filter((n) => n !== name);
