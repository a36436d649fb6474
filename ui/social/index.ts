// The social features' public entry: the only path other parts of the client import them by.
export { emptyUnread, unreadBadge, type UnreadCounts } from "./unread";
