// Social records as the service sends them (the members the client reads).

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

export interface Reaction {
  emoji: string;
  userId?: string;
}

export interface DirectMessage {
  id: string;
  from: string;
  to: string;
  text: string;
  imageUrl?: string | null;
  read?: boolean;
  reactions?: Reaction[];
  deleted?: boolean;
  createdAt?: string;
  /** Client-only: an optimistic entry waiting for the service's answer. */
  pending?: boolean;
}

export interface Quote {
  id: string;
  fromName: string;
  text: string;
}

export interface GroupMessage {
  id: string;
  from: string;
  fromName?: string;
  text: string;
  imageUrl?: string | null;
  mentions?: string[];
  replyTo?: Quote | null;
  reactions?: Reaction[];
  deleted?: boolean;
  createdAt?: string;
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
