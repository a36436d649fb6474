// The quick panel's entries and how the highlight moves; no React, no host.
export const PANEL_ITEMS = [
  { id: "voice", icon: "🎤" },
  { id: "whatnow", icon: "📷" },
  { id: "where", icon: "📍" },
  { id: "solve", icon: "🧩" },
  { id: "read", icon: "🔊" },
  { id: "close", icon: "✕" },
] as const;

export type PanelItemId = (typeof PANEL_ITEMS)[number]["id"];

/** The suggestion each quick question asks, by catalogue key. */
export const QUICK_ASK_KEYS: Partial<Record<PanelItemId, string>> = {
  whatnow: "chat.suggest.whatnow",
  where: "chat.suggest.where",
  solve: "chat.suggest.solve",
};

/** "up" and "down" move within the list without wrapping; every other direction keeps it. */
export function movedIndex(index: number, direction: string): number {
  if (direction === "up") return Math.max(0, index - 1);
  if (direction === "down") return Math.min(PANEL_ITEMS.length - 1, index + 1);
  return index;
}
