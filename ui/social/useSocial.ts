// The root's social state while signed in: the channel's life, the presence announcements, the
// unread counts with their notifications, and the open conversation and group.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { emptyUnread, type UnreadCounts } from "./unread";
import type { RealtimeChannel, RealtimeMessage } from "./channel";
import { realtime as defaultChannel } from "./realtime";
import { socialApi } from "./service";
import type { DirectMessage, Friend, Group, GroupMessage } from "./types";

export interface SocialInputs {
  signedIn: boolean;
  userId: string | null;
  detectedGame: { name: string; slug: string } | null;
  notify: (title: string, body: string) => void;
  setView: (view: "friends" | "dm" | "group") => void;
  channel?: RealtimeChannel;
}

export interface SocialRoot {
  channel: RealtimeChannel;
  unread: UnreadCounts;
  dmPeer: Friend | null;
  openGroup: Group | null;
  openDm: (friend: Friend) => void;
  openGroupView: (group: Group) => void;
  closeDm: () => void;
  closeGroup: () => void;
  setIncoming: (count: number) => void;
}

const withoutKey = (m: Record<string, number>, key: string) => {
  if (!(key in m)) return m;
  const next = { ...m };
  delete next[key];
  return next;
};
const bump = (m: Record<string, number>, key: string) => ({ ...m, [key]: (m[key] ?? 0) + 1 });

export function useSocial({ signedIn, userId, detectedGame, notify, setView, channel = defaultChannel }: SocialInputs): SocialRoot {
  const { t } = useI18n();
  const [unread, setUnread] = useState<UnreadCounts>(emptyUnread);
  const [dmPeer, setDmPeer] = useState<Friend | null>(null);
  const [openGroup, setOpenGroup] = useState<Group | null>(null);
  // The event handler reads these at once, not from the last render.
  const live = useRef({ userId, dmUser: null as string | null, groupId: null as string | null, t, notify });
  live.current.userId = userId;
  live.current.t = t;
  live.current.notify = notify;
  const lastGame = useRef<string | null>(null);

  // The channel follows the sign-in state and the signed-in user.
  useEffect(() => {
    if (signedIn) channel.connect();
    else channel.stop();
  }, [signedIn, userId, channel]);
  useEffect(() => () => channel.stop(), [channel]);

  // Presence: on sign-in, on each change of the detected game's slug, and on every (re)open.
  const slug = detectedGame?.slug ?? null;
  const gameName = detectedGame?.name ?? null;
  useEffect(() => {
    if (!signedIn) return;
    lastGame.current = gameName;
    channel.send({ type: "presence", game: gameName });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a change of game is a change of slug
  }, [signedIn, userId, slug, channel]);

  const rereadIncoming = useCallback(() => {
    socialApi
      .requests()
      .then((r) => setUnread((c) => ({ ...c, incomingRequests: r.incoming.length })))
      .catch(() => undefined);
  }, []);

  // Seeding at every sign-in; failures leave what was there.
  useEffect(() => {
    if (!signedIn) {
      setUnread(emptyUnread());
      setDmPeer(null);
      setOpenGroup(null);
      live.current.dmUser = null;
      live.current.groupId = null;
      return;
    }
    let current = true;
    socialApi
      .unread()
      .then((counts) => {
        if (current && counts && typeof counts === "object") setUnread((c) => ({ ...c, unreadByUser: { ...counts } }));
      })
      .catch(() => undefined);
    socialApi
      .requests()
      .then((r) => current && setUnread((c) => ({ ...c, incomingRequests: r.incoming.length })))
      .catch(() => undefined);
    socialApi
      .groups()
      .then((groups) => {
        if (!current) return;
        const byGroup: Record<string, number> = {};
        const mentions: Record<string, number> = {};
        for (const g of groups) {
          if (g.unread) byGroup[g.id] = g.unread;
          if (g.mentionUnread) mentions[g.id] = g.mentionUnread;
        }
        setUnread((c) => ({ ...c, unreadByGroup: byGroup, mentionByGroup: mentions }));
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [signedIn, userId]);

  useEffect(() => {
    if (!signedIn) return;
    return channel.subscribe((m: RealtimeMessage) => {
      const { userId: me, dmUser, groupId, t: tr, notify: show } = live.current;
      if (m.type === "__ws_open") {
        channel.send({ type: "presence", game: lastGame.current });
      } else if (m.type === "unread_cleared") {
        // Read on this or another device, or no longer a conversation the player can open.
        if (m.userId !== undefined) setUnread((c) => ({ ...c, unreadByUser: withoutKey(c.unreadByUser, String(m.userId)) }));
        if (m.groupId !== undefined) {
          const gid = String(m.groupId);
          setUnread((c) => ({
            ...c,
            unreadByGroup: withoutKey(c.unreadByGroup, gid),
            mentionByGroup: withoutKey(c.mentionByGroup, gid),
          }));
        }
      } else if (m.type === "dm" && m.message && typeof m.message === "object") {
        const msg = m.message as DirectMessage;
        const from = String(msg.from);
        if (from === String(me)) return;
        // The open conversation's messages do not count, so the service must not count them
        // either; the read receipt stays the conversation view's to send.
        if (from === dmUser) return void channel.send({ type: "read", from, receipt: false });
        setUnread((c) => ({ ...c, unreadByUser: bump(c.unreadByUser, from) }));
        show(tr("notif.new_message"), msg.text || tr("notif.image"));
      } else if (m.type === "friend_request") {
        rereadIncoming();
        show("Hinto", tr("notif.friend_request"));
      } else if (m.type === "friend_accepted") {
        rereadIncoming();
      } else if (m.type === "group_message" && m.message && typeof m.message === "object") {
        const msg = m.message as GroupMessage;
        const gid = String(m.groupId);
        if (String(msg.from) === String(me)) return;
        if (gid === groupId) return void channel.send({ type: "group_read", groupId: gid });
        // From a player this one blocked: shown in the group, never counted or notified.
        if (m.muted === true) return;
        const mentioned = Array.isArray(msg.mentions) && msg.mentions.some((u) => String(u) === String(me));
        setUnread((c) => ({
          ...c,
          unreadByGroup: bump(c.unreadByGroup, gid),
          mentionByGroup: mentioned ? bump(c.mentionByGroup, gid) : c.mentionByGroup,
        }));
        const title = mentioned
          ? tr("notif.mentioned", { name: msg.fromName ?? "" })
          : msg.fromName || tr("notif.new_message");
        show(title, msg.text || tr("notif.image"));
      }
    });
  }, [signedIn, channel, rereadIncoming]);

  const openDm = useCallback(
    (friend: Friend) => {
      live.current.dmUser = String(friend.userId);
      setDmPeer(friend);
      setUnread((c) => ({ ...c, unreadByUser: withoutKey(c.unreadByUser, String(friend.userId)) }));
      setView("dm");
    },
    [setView],
  );
  const openGroupView = useCallback(
    (group: Group) => {
      live.current.groupId = String(group.id);
      setOpenGroup(group);
      setUnread((c) => ({
        ...c,
        unreadByGroup: withoutKey(c.unreadByGroup, String(group.id)),
        mentionByGroup: withoutKey(c.mentionByGroup, String(group.id)),
      }));
      socialApi.markGroupRead(group.id).catch(() => undefined);
      setView("group");
    },
    [setView],
  );
  const closeDm = useCallback(() => {
    live.current.dmUser = null;
    setDmPeer(null);
    setView("friends");
  }, [setView]);
  const closeGroup = useCallback(() => {
    live.current.groupId = null;
    setOpenGroup(null);
    setView("friends");
  }, [setView]);
  const setIncoming = useCallback((count: number) => setUnread((c) => ({ ...c, incomingRequests: count })), []);

  return { channel, unread, dmPeer, openGroup, openDm, openGroupView, closeDm, closeGroup, setIncoming };
}
