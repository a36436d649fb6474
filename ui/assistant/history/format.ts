// Pure helpers of the history view: relative times and the pinned category list.

import type { Translate } from "../foundation";

/** "just now", "5m ago", "3h ago", "6d ago" in the interface language, else the date in its form. */
export function relativeTime(at: string, t: Translate, lang: string, now: number = Date.now()): string {
  const ms = Date.parse(at);
  if (Number.isNaN(ms)) return "";
  const m = Math.floor((now - ms) / 60000);
  if (m < 1) return t("history.just_now");
  if (m < 60) return t("history.minutes_ago", { n: m });
  const h = Math.floor(m / 60);
  if (h < 24) return t("history.hours_ago", { n: h });
  const d = Math.floor(h / 24);
  if (d < 7) return t("history.days_ago", { n: d });
  return new Date(ms).toLocaleDateString(lang);
}

export const withCategory = (pinned: readonly string[], name: string) =>
  pinned.includes(name) ? [...pinned] : [...pinned, name];

export const withoutCategory = (pinned: readonly string[], name: string) => pinned.filter((n) => n !== name);
