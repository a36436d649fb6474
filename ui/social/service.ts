// The social calls of the service, all with the session token; their answers are the contract's.
import { apiRequest, serviceRequest } from "../core/api";
import type { Quote } from "./types";

const call = (path: string, method: "POST" | "DELETE", body?: unknown) => apiRequest(path, method, body, true);
const seg = encodeURIComponent;
const list = <T>(v: T[] | undefined | null): T[] => (Array.isArray(v) ? v : []);

export const socialApi = {
  friends: async () => list((await serviceRequest("GET /friends", "/friends"))?.friends),
  requests: async () => {
    const a = await serviceRequest("GET /friends/requests", "/friends/requests");
    return { incoming: list(a?.incoming), outgoing: list(a?.outgoing) };
  },
  sendRequest: async (friendCode: string) =>
    (await serviceRequest("POST /friends/request", "/friends/request", { friendCode }))?.status,
  accept: (id: string) => call(`/friends/${seg(id)}/accept`, "POST"),
  decline: (id: string) => call(`/friends/${seg(id)}/decline`, "POST"),
  remove: (id: string) => call(`/friends/${seg(id)}`, "DELETE"),
  blocks: async () => list((await serviceRequest("GET /blocks", "/blocks"))?.blocks),
  block: (userId: string) => call(`/block/${seg(userId)}`, "POST"),
  unblock: (userId: string) => call(`/block/${seg(userId)}`, "DELETE"),
  unread: async () => (await serviceRequest("GET /dm/unread", "/dm/unread"))?.counts,

  dmHistory: async (userId: string) =>
    list((await serviceRequest("GET /dm/{userId}", `/dm/${seg(userId)}?limit=50`))?.messages),
  dmSend: async (userId: string, text: string, image: string | null, clientId: string) =>
    (
      await serviceRequest(
        "POST /dm/{userId}",
        `/dm/${seg(userId)}`,
        image ? { text, image, clientId } : { text, clientId },
      )
    )?.message,
  dmReact: async (id: string, emoji: string) =>
    (await serviceRequest("POST /dm/message/{id}/react", `/dm/message/${seg(id)}/react`, { emoji }))?.reactions,
  dmDelete: (id: string) => call(`/dm/message/${seg(id)}`, "DELETE"),

  groups: async () => list((await serviceRequest("GET /groups", "/groups"))?.groups),
  createGroup: async (name: string, memberIds: string[]) =>
    (await serviceRequest("POST /groups", "/groups", { name, memberIds }))?.group,
  renameGroup: async (id: string, name: string) =>
    (await serviceRequest("PATCH /groups/{id}", `/groups/${seg(id)}`, { name }))?.group,
  deleteGroup: (id: string) => call(`/groups/${seg(id)}`, "DELETE"),
  addMember: async (id: string, userId: string) =>
    (await serviceRequest("POST /groups/{id}/members", `/groups/${seg(id)}/members`, { userId }))?.group,
  removeMember: async (id: string, userId: string) =>
    (await serviceRequest("DELETE /groups/{id}/members/{userId}", `/groups/${seg(id)}/members/${seg(userId)}`))?.group,
  leaveGroup: (id: string) => call(`/groups/${seg(id)}/leave`, "POST"),
  groupMessages: async (id: string) =>
    list((await serviceRequest("GET /groups/{id}/messages", `/groups/${seg(id)}/messages`))?.messages),
  groupSend: async (
    id: string,
    body: { text: string; clientId: string; image?: string; mentions?: string[]; replyTo?: Quote },
  ) => (await serviceRequest("POST /groups/{id}/messages", `/groups/${seg(id)}/messages`, body))?.message,
  groupReact: async (id: string, emoji: string) =>
    (await serviceRequest("POST /group-message/{id}/react", `/group-message/${seg(id)}/react`, { emoji }))?.reactions,
  groupDeleteMessage: (id: string) => call(`/group-message/${seg(id)}`, "DELETE"),
  pin: async (id: string, messageId: string) =>
    (await serviceRequest("POST /groups/{id}/pin", `/groups/${seg(id)}/pin`, { messageId }))?.group,
  unpin: async (id: string) => (await serviceRequest("POST /groups/{id}/unpin", `/groups/${seg(id)}/unpin`))?.group,
  markGroupRead: (id: string) => call(`/groups/${seg(id)}/read`, "POST"),
};
