// Every message of the realtime socket, in both directions: one union per direction, so a handler
// that switches on `type` is checked by the compiler. The members each type must carry are listed
// once more as data (SERVER_MESSAGE_MEMBERS), which realtime-contract.json mirrors for the service's
// tests: a message the service sends that is not listed here fails them.

import type { DirectMessage, GroupMessage, Reaction } from "./gen/service";

// The records inside the messages are the service's, as its HTTP answers carry them. A message's
// `clientId` is the sender's own id for the send, so a retry and the live echo are known as one.
export type { Quote, Reaction } from "./gen/service";
export type DirectMessageRecord = DirectMessage;
export type GroupMessageRecord = GroupMessage;

/**
 * Events that change what a player has (messages, reactions, deletions, requests, group changes)
 * carry `seq`, the player's own event order: the channel resumes from the last one it saw.
 * Typing and presence are of the moment and carry none.
 */
export type ServerMessage =
  | { type: "dm"; seq: number; message: DirectMessageRecord }
  | { type: "typing"; from: string }
  | { type: "read"; seq: number; by: string }
  | { type: "dm_reaction"; seq: number; messageId: string; reactions: Reaction[] }
  | { type: "dm_deleted"; seq: number; messageId: string }
  | { type: "friend_request"; seq: number }
  | { type: "friend_accepted"; seq: number }
  | { type: "presence"; userId: string; online: boolean; game: string | null }
  /** `muted`: from a player the recipient blocked, shown in the group but never counted. */
  | { type: "group_message"; seq: number; groupId: string; message: GroupMessageRecord; muted?: boolean }
  | { type: "group_reaction"; seq: number; groupId: string; messageId: string; reactions: Reaction[] }
  | { type: "group_typing"; groupId: string; fromName: string }
  | { type: "group_deleted"; seq: number; groupId: string; messageId: string }
  | { type: "group_update"; seq: number; groupId: string }
  /** A conversation's count is zero now: read on some device, or no longer one the player can open. */
  | { type: "unread_cleared"; seq: number; userId?: string; groupId?: string }
  /**
   * First on every socket, after what it replays: the player's latest `seq`. `reset` says the
   * events since the client's last one are no longer all kept, so what it shows must be reloaded.
   */
  | { type: "sync"; seq: number; reset: boolean };

/** Local pseudo-messages of the channel; they never travel on the wire. */
export type LocalMessage = { type: "__ws_open" } | { type: "__ws_down" };

export type IncomingMessage = ServerMessage | LocalMessage;

export type ClientMessage =
  | { type: "presence"; game: string | null }
  | { type: "typing"; to: string }
  /** `receipt: false` moves the read marker without telling the peer. */
  | { type: "read"; from: string; receipt?: boolean }
  | { type: "group_typing"; groupId: string }
  | { type: "group_read"; groupId: string };

type MembersOf<M> = readonly Exclude<keyof M, "type">[];
type ByType<U extends { type: string }> = { [K in U["type"]]: MembersOf<Extract<U, { type: K }>> };
type RequiredKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? never : K }[keyof T];
// false for a type whose list leaves out one of its required members.
type Listed<U extends { type: string }, L extends ByType<U>> = {
  [K in U["type"]]: [Exclude<RequiredKeys<Extract<U, { type: K }>>, "type">] extends [L[K][number]] ? true : false;
};
type AllListed<T> = false extends T[keyof T] ? never : true;

/** The members each incoming type must carry (what the channel checks before handing it on). */
export const SERVER_MESSAGE_MEMBERS = {
  dm: ["seq", "message"],
  typing: ["from"],
  read: ["seq", "by"],
  dm_reaction: ["seq", "messageId", "reactions"],
  dm_deleted: ["seq", "messageId"],
  friend_request: ["seq"],
  friend_accepted: ["seq"],
  presence: ["userId", "online", "game"],
  group_message: ["seq", "groupId", "message"],
  group_reaction: ["seq", "groupId", "messageId", "reactions"],
  group_typing: ["groupId", "fromName"],
  group_deleted: ["seq", "groupId", "messageId"],
  group_update: ["seq", "groupId"],
  unread_cleared: ["seq"],
  sync: ["seq", "reset"],
} as const satisfies ByType<ServerMessage>;
const serverListed: AllListed<Listed<ServerMessage, typeof SERVER_MESSAGE_MEMBERS>> = true;

export const CLIENT_MESSAGE_MEMBERS = {
  presence: ["game"],
  typing: ["to"],
  read: ["from"],
  group_typing: ["groupId"],
  group_read: ["groupId"],
} as const satisfies ByType<ClientMessage>;
const clientListed: AllListed<Listed<ClientMessage, typeof CLIENT_MESSAGE_MEMBERS>> = true;
void serverListed;
void clientListed;

/** The text's message when it is one of ServerMessage with all its members, else a reason. */
export function parseServerMessage(value: unknown): { message: ServerMessage } | { problem: string } {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { problem: "not an object" };
  const type = (value as { type?: unknown }).type;
  if (typeof type !== "string" || !Object.hasOwn(SERVER_MESSAGE_MEMBERS, type))
    return { problem: `unknown type ${JSON.stringify(type)}` };
  const members: readonly string[] = SERVER_MESSAGE_MEMBERS[type as ServerMessage["type"]];
  const missing = members.filter((m) => !Object.hasOwn(value, m));
  if (missing.length) return { problem: `${type} without ${missing.join(", ")}` };
  return { message: value as ServerMessage };
}
