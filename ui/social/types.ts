// Social records as the service sends them (the members the client reads).
import type { DirectMessageRecord, GroupMessageRecord, Quote } from "../core/realtime";

export interface Friend {
  id: string;
  userId: string;
  displayName?: string;
  online?: boolean;
  game?: string | null;
}

export interface FriendRequest {
  id: string;
  displayName?: string;
}

export interface Block {
  userId: string;
  displayName?: string;
}

export type { Quote, Reaction } from "../core/realtime";

export interface DirectMessage extends DirectMessageRecord {
  /** Client-only: an optimistic entry waiting for the service's answer. */
  pending?: boolean;
}

export interface GroupMessage extends GroupMessageRecord {
  pending?: boolean;
}

export interface GroupMember {
  userId: string;
  displayName?: string;
}

export interface Group {
  id: string;
  name: string;
  owner: string;
  members?: GroupMember[];
  memberCount?: number;
  unread?: number;
  mentionUnread?: number;
  pinned?: Quote | null;
}

export const REACTION_EMOJI = ["👍", "❤️", "😂", "😮", "😢", "🔥"] as const;

/** A missing or empty display name is shown as a dash everywhere in the social views. */
export const shownName = (name: string | undefined | null) => (name ? name : "—");
