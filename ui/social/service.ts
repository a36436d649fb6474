// The social calls of the service, all with the session token.
import { apiRequest } from "../core/api";
import type { Block, DirectMessage, Friend, FriendRequest, Group, GroupMessage, Quote, Reaction } from "./types";

const call = <T>(path: string, method: "GET" | "POST" | "PATCH" | "DELETE" = "GET", body?: unknown) =>
  apiRequest<T>(path, method, body, true);
const seg = encodeURIComponent;
const list = <T>(v: T[] | undefined | null): T[] => (Array.isArray(v) ? v : []);

export const socialApi = {
  friends: async () => list((await call<{ friends?: Friend[] }>("/friends"))?.friends),
  requests: async () => {
    const a = await call<{ incoming?: FriendRequest[]; outgoing?: FriendRequest[] }>("/friends/requests");
    return { incoming: list(a?.incoming), outgoing: list(a?.outgoing) };
  },
  sendRequest: async (friendCode: string) =>
    (await call<{ status?: string }>("/friends/request", "POST", { friendCode }))?.status,
  accept: (id: string) => call(`/friends/${seg(id)}/accept`, "POST"),
  decline: (id: string) => call(`/friends/${seg(id)}/decline`, "POST"),
  remove: (id: string) => call(`/friends/${seg(id)}`, "DELETE"),
  blocks: async () => list((await call<{ blocks?: Block[] }>("/blocks"))?.blocks),
  block: (userId: string) => call(`/block/${seg(userId)}`, "POST"),
  unblock: (userId: string) => call(`/block/${seg(userId)}`, "DELETE"),
  unread: async () => (await call<{ counts?: Record<string, number> }>("/dm/unread"))?.counts,

  dmHistory: async (userId: string) =>
    list((await call<{ messages?: DirectMessage[] }>(`/dm/${seg(userId)}?limit=50`))?.messages),
  dmSend: async (userId: string, text: string, image: string | null, clientId: string) =>
    (
      await call<{ message?: DirectMessage }>(
        `/dm/${seg(userId)}`,
        "POST",
        image ? { text, image, clientId } : { text, clientId },
      )
    )?.message,
  dmReact: async (id: string, emoji: string) =>
    (await call<{ reactions?: Reaction[] }>(`/dm/message/${seg(id)}/react`, "POST", { emoji }))?.reactions,
  dmDelete: (id: string) => call(`/dm/message/${seg(id)}`, "DELETE"),

  groups: async () => list((await call<{ groups?: Group[] }>("/groups"))?.groups),
  createGroup: async (name: string, memberIds: string[]) =>
    (await call<{ group?: Group }>("/groups", "POST", { name, memberIds }))?.group,
  renameGroup: async (id: string, name: string) =>
    (await call<{ group?: Group }>(`/groups/${seg(id)}`, "PATCH", { name }))?.group,
  deleteGroup: (id: string) => call(`/groups/${seg(id)}`, "DELETE"),
  addMember: async (id: string, userId: string) =>
    (await call<{ group?: Group }>(`/groups/${seg(id)}/members`, "POST", { userId }))?.group,
  removeMember: async (id: string, userId: string) =>
    (await call<{ group?: Group }>(`/groups/${seg(id)}/members/${seg(userId)}`, "DELETE"))?.group,
  leaveGroup: (id: string) => call(`/groups/${seg(id)}/leave`, "POST"),
  groupMessages: async (id: string) =>
    list((await call<{ messages?: GroupMessage[] }>(`/groups/${seg(id)}/messages`))?.messages),
  groupSend: async (
    id: string,
    body: { text: string; clientId: string; image?: string; mentions?: string[]; replyTo?: Quote },
  ) =>
    (await call<{ message?: GroupMessage }>(`/groups/${seg(id)}/messages`, "POST", body))?.message,
  groupReact: async (id: string, emoji: string) =>
    (await call<{ reactions?: Reaction[] }>(`/group-message/${seg(id)}/react`, "POST", { emoji }))?.reactions,
  groupDeleteMessage: (id: string) => call(`/group-message/${seg(id)}`, "DELETE"),
  pin: async (id: string, messageId: string) =>
    (await call<{ group?: Group }>(`/groups/${seg(id)}/pin`, "POST", { messageId }))?.group,
  unpin: async (id: string) => (await call<{ group?: Group }>(`/groups/${seg(id)}/unpin`, "POST"))?.group,
  markGroupRead: (id: string) => call(`/groups/${seg(id)}/read`, "POST"),
};
