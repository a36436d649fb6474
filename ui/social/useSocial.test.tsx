// The root's social state over a real channel on a fake socket and the real service client on a
// fake fetch: seeding, counting, notifications, presence announcements.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setApiContext } from "../core/api";
import { mount, unmountAll } from "../core/test-dom";
import { testFriend, testGroup } from "../core/testkit";
import { unreadBadge } from "./unread";
import { RealtimeChannel, type SocketLike } from "./channel";
import { useSocial, type SocialInputs, type SocialRoot } from "./useSocial";

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  sent: unknown[] = [];
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
}

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

let sockets: FakeSocket[];
let channel: RealtimeChannel;
let notes: Array<[string, string]>;
let latest: SocialRoot;
let requests: string[];

function Probe(props: Omit<SocialInputs, "notify" | "setView" | "channel">) {
  latest = useSocial({ ...props, channel, notify: (t, b) => notes.push([t, b]), setView: () => undefined });
  return null;
}

let seq = 0;
// Every event that changes state carries the player's next sequence number.
const serverSends = (m: Record<string, unknown>) =>
  act(() => sockets[sockets.length - 1].onmessage?.({ data: JSON.stringify({ seq: ++seq, ...m }) }));

beforeEach(() => {
  sockets = [];
  notes = [];
  requests = [];
  channel = new RealtimeChannel({
    baseUrl: () => "http://svc",
    token: async () => "tok",
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    setTimer: () => 0,
    clearTimer: () => undefined,
    logError: () => undefined,
  });
  const answers: Record<string, unknown> = {
    "/dm/unread": { counts: { b: 2 } },
    "/friends/requests": { incoming: [{ id: "r1" }], outgoing: [] },
    "/groups": { groups: [{ id: "g1", name: "G", owner: "x", unread: 3, mentionUnread: 1 }, { id: "g2", unread: 0 }] },
  };
  setApiContext({
    baseUrl: () => "http://svc",
    session: { get: async () => "tok", set: async () => undefined, clear: async () => undefined },
    fetch: async (url) => {
      const path = String(url).replace("http://svc", "");
      requests.push(path);
      return new Response(JSON.stringify(answers[path] ?? {}), { status: 200 });
    },
  });
});
afterEach(() => unmountAll());

const signedIn = { signedIn: true, userId: "me", detectedGame: { name: "Hades", slug: "hades" } };

describe("social root state", () => {
  it("seeds the counts at sign-in and counts, notifies and badges what arrives", async () => {
    mount(<Probe {...signedIn} />);
    await flush();
    expect(latest.unread).toEqual({ unreadByUser: { b: 2 }, unreadByGroup: { g1: 3 }, mentionByGroup: { g1: 1 }, incomingRequests: 1 });
    expect(unreadBadge(latest.unread)).toBe("6");

    for (let i = 0; i < 3; i++) serverSends({ type: "dm", message: { id: `m${i}`, from: "c", to: "me", text: i ? "hi" : "" } });
    serverSends({ type: "group_message", groupId: "g2", message: { id: "x", from: "d", fromName: "Dee", text: "yo", mentions: [] } });
    serverSends({ type: "group_message", groupId: "g2", message: { id: "y", from: "d", fromName: "Dee", text: "", mentions: ["me"] } });
    serverSends({ type: "dm", message: { id: "own", from: "me", to: "c", text: "mine" } });
    expect(notes).toEqual([
      ["New message 💬", "📷 Image"],
      ["New message 💬", "hi"],
      ["New message 💬", "hi"],
      ["Dee", "yo"],
      ["Dee mentioned you 📣", "📷 Image"],
    ]);
    expect(latest.unread.unreadByUser).toEqual({ b: 2, c: 3 });
    expect(latest.unread.unreadByGroup).toEqual({ g1: 3, g2: 2 });
    expect(latest.unread.mentionByGroup).toEqual({ g1: 1, g2: 1 });
    expect(unreadBadge(latest.unread)).toBe("9+");

    serverSends({ type: "friend_request" });
    await flush();
    expect(notes[notes.length - 1]).toEqual(["Hinto", "New friend request 👋"]);
    expect(requests.filter((p) => p === "/friends/requests")).toHaveLength(2);
  });

  it("neither counts nor notifies for the open conversation or group, and clears what it opens", async () => {
    mount(<Probe {...signedIn} />);
    await flush();
    act(() => latest.openDm(testFriend({ id: "f", userId: "b", displayName: "Bee" })));
    expect(latest.unread.unreadByUser).toEqual({});
    act(() => latest.openGroupView(testGroup({ id: "g1", name: "G", owner: "x" })));
    await flush();
    expect(requests).toContain("/groups/g1/read");
    expect(latest.unread.unreadByGroup).toEqual({});
    expect(latest.unread.mentionByGroup).toEqual({});
    serverSends({ type: "dm", message: { id: "1", from: "b", to: "me", text: "x" } });
    serverSends({ type: "group_message", groupId: "g1", message: { id: "2", from: "d", text: "x" } });
    expect(notes).toEqual([]);
    expect(unreadBadge(latest.unread)).toBe("1");
  });

  it("marks what the open conversation and group receive as read, and follows the service's clears", async () => {
    mount(<Probe {...signedIn} />);
    await flush();
    act(() => {
      sockets[0].readyState = 1;
      sockets[0].onopen?.({});
    });
    act(() => latest.openDm(testFriend({ id: "f", userId: "b", displayName: "Bee" })));
    act(() => latest.openGroupView(testGroup({ id: "g2", name: "G2", owner: "x" })));
    serverSends({ type: "dm", message: { id: "1", from: "b", to: "me", text: "x" } });
    serverSends({ type: "group_message", groupId: "g2", message: { id: "2", from: "d", text: "x" } });
    serverSends({ type: "group_message", groupId: "g1", message: { id: "3", from: "me", text: "own" } });
    expect(sockets[0].sent.slice(1)).toEqual([
      { type: "read", from: "b", receipt: false },
      { type: "group_read", groupId: "g2" },
    ]);

    // A blocked sender's group post is neither counted nor notified.
    serverSends({ type: "group_message", groupId: "g1", muted: true, message: { id: "4", from: "z", text: "@me", mentions: ["me"] } });
    expect(latest.unread.unreadByGroup).toEqual({ g1: 3 });
    expect(latest.unread.mentionByGroup).toEqual({ g1: 1 });
    expect(notes).toEqual([]);

    serverSends({ type: "dm", message: { id: "5", from: "c", to: "me", text: "x" } });
    expect(latest.unread.unreadByUser).toEqual({ c: 1 });
    serverSends({ type: "unread_cleared", userId: "c" });
    serverSends({ type: "unread_cleared", groupId: "g1" });
    expect(latest.unread.unreadByUser).toEqual({});
    expect(latest.unread.unreadByGroup).toEqual({});
    expect(latest.unread.mentionByGroup).toEqual({});
  });

  it("announces the game on open and on a change of slug, and forgets everything at sign-out", async () => {
    const view = mount(<Probe {...signedIn} />);
    await flush();
    act(() => {
      sockets[0].readyState = 1;
      sockets[0].onopen?.({});
    });
    expect(sockets[0].sent).toEqual([{ type: "presence", game: "Hades" }]);
    view.rerender(<Probe {...signedIn} detectedGame={{ name: "Hades II", slug: "hades" }} />);
    view.rerender(<Probe {...signedIn} detectedGame={null} />);
    expect(sockets[0].sent).toEqual([{ type: "presence", game: "Hades" }, { type: "presence", game: null }]);
    act(() => sockets[0].onopen?.({}));
    expect(sockets[0].sent[2]).toEqual({ type: "presence", game: null });

    view.rerender(<Probe signedIn={false} userId={null} detectedGame={null} />);
    expect(sockets[0].readyState).toBe(3);
    expect(unreadBadge(latest.unread)).toBeNull();
    expect(latest.dmPeer).toBeNull();
  });
});
