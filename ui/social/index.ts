// The social subsystem's one entry: the root's hook, the three views and the channel type.
import "./social.css";
export { useSocial, type SocialRoot } from "./useSocial";
export { FriendsView } from "./FriendsView";
export { DmView } from "./DmView";
export { GroupView } from "./GroupView";
export type { RealtimeChannel, RealtimeMessage } from "./channel";
export type { Friend, Group } from "./types";
