// Unread counts held by the root and the friends button's badge.

export interface UnreadCounts {
  unreadByUser: Record<string, number>;
  unreadByGroup: Record<string, number>;
  mentionByGroup: Record<string, number>;
  incomingRequests: number;
}

export const emptyUnread = (): UnreadCounts => ({
  unreadByUser: {},
  unreadByGroup: {},
  mentionByGroup: {},
  incomingRequests: 0,
});

const sum = (m: Record<string, number>) =>
  Object.values(m).reduce((a, n) => a + (Number.isFinite(n) && n > 0 ? n : 0), 0);

/** Mentions are already part of the group counts, so they are not added again. */
export function unreadBadge(c: UnreadCounts): string | null {
  const total = sum(c.unreadByUser) + sum(c.unreadByGroup) + Math.max(0, c.incomingRequests || 0);
  if (total <= 0) return null;
  return total > 9 ? "9+" : String(total);
}
