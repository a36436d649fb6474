// Social records as the service sends them (the service's contract), and what the client adds.
import type { DirectMessageRecord, GroupMessageRecord } from "../core/realtime";
import type { Person } from "../core/gen/service";

export type { Friend, FriendRequest, Group, Quote, Reaction } from "../core/gen/service";
export type Block = Person;
export type GroupMember = Person;

export interface DirectMessage extends DirectMessageRecord {
  /** Client-only: an optimistic entry waiting for the service's answer. */
  pending?: boolean;
}

export interface GroupMessage extends GroupMessageRecord {
  pending?: boolean;
}


export const REACTION_EMOJI = ["👍", "❤️", "😂", "😮", "😢", "🔥"] as const;

/** A missing or empty display name is shown as a dash everywhere in the social views. */
export const shownName = (name: string | undefined | null) => (name ? name : "—");
