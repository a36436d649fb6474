// The social features' public entry: the only path other parts of the client import them by.
import "./social.css";
export { emptyUnread, unreadBadge, type UnreadCounts } from "./unread";
export { useSocial, type SocialRoot } from "./useSocial";
export { ServiceDownLine, useChannelDown } from "./ServiceDownLine";
export { FriendsView } from "./FriendsView";
export { DmView } from "./DmView";
export { GroupView } from "./GroupView";
export type { RealtimeChannel, RealtimeMessage } from "./channel";
export type { Friend, Group } from "./types";
