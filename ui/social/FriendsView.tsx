// The social hub: own friend code, add by code, requests, friends with presence, groups, blocks.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { errorMessage } from "../core/api";
import { useI18n } from "../core/i18n/react";
import { logError, logWarn } from "../core/log";
import { useMounted } from "../core/useMounted";
import type { UnreadCounts } from "./unread";
import type { RealtimeChannel } from "./channel";
import { CreateGroupDialog } from "./GroupDialogs";
import { socialApi } from "./service";
import { shownName, type Block, type Friend, type FriendRequest, type Group } from "./types";

export interface FriendsViewProps {
  friendCode: string | undefined;
  unread: UnreadCounts;
  channel: RealtimeChannel;
  onOpenDm: (friend: Friend) => void;
  onOpenGroup: (group: Group) => void;
  onIncomingCount: (count: number) => void;
}

const COPIED_MS = 1500;

function Badge({ count, prefix = "" }: { count: number | undefined; prefix?: string }) {
  if (!count || count <= 0) return null;
  return (
    <span className="badge" data-testid="row-badge">
      {prefix + count}
    </span>
  );
}

export function FriendsView({ friendCode, unread, channel, onOpenDm, onOpenGroup, onIncomingCount }: FriendsViewProps) {
  const { t } = useI18n();
  const mounted = useMounted();
  const [friends, setFriends] = useState<Friend[]>([]);
  const [incoming, setIncoming] = useState<FriendRequest[]>([]);
  const [outgoing, setOutgoing] = useState<FriendRequest[]>([]);
  const [blocks, setBlocks] = useState<Block[]>([]);
  const [groups, setGroups] = useState<Group[]>([]);
  const [loading, setLoading] = useState(true);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [copied, setCopied] = useState(false);
  const [creating, setCreating] = useState(false);
  const incomingReport = useRef(onIncomingCount);
  incomingReport.current = onIncomingCount;

  const load = useCallback(async () => {
    try {
      const [f, r, b, g] = await Promise.all([
        socialApi.friends(),
        socialApi.requests(),
        socialApi.blocks(),
        socialApi.groups(),
      ]);
      if (!mounted.current) return;
      setFriends(f);
      setIncoming(r.incoming);
      setOutgoing(r.outgoing);
      setBlocks(b);
      setGroups(g);
      incomingReport.current(r.incoming.length);
    } catch (e) {
      logError("friends load failed:", e);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [mounted]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(
    () =>
      channel.subscribe((m) => {
        if (m.type === "friend_request" || m.type === "friend_accepted" || m.type === "sync" || m.type === "group_update") {
          // "Request sent" is over once the other side answered. After any reconnect the lists
          // are read again: presence changes of the gap were not kept for replay. A group the
          // player was added to, left or lost shows at once.
          if (m.type === "friend_accepted") setSuccess("");
          void load();
        } else if (m.type === "presence") {
          const id = String(m.userId);
          setFriends((list) =>
            list.map((f) =>
              String(f.userId) === id
                ? { ...f, online: Boolean(m.online), game: typeof m.game === "string" ? m.game : null }
                : f,
            ),
          );
        }
      }),
    [channel, load],
  );

  /** One busy flag serialises the view's actions; a press while one runs is ignored. */
  const act = async (run: () => Promise<unknown>, after?: (answer: unknown) => void) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    setSuccess("");
    try {
      const answer = await run();
      after?.(answer);
      await load();
    } catch (e) {
      if (mounted.current) setError(errorMessage(e, t));
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const add = (e: FormEvent) => {
    e.preventDefault();
    const typed = code.trim().toUpperCase();
    if (!typed) return;
    void act(
      () => socialApi.sendRequest(typed),
      (status) => {
        setCode("");
        setSuccess(t(status === "accepted" ? "friends.now_friends" : "friends.request_sent"));
      },
    );
  };

  const copy = () => {
    if (!friendCode) return;
    navigator.clipboard?.writeText(friendCode).catch((e) => logWarn("copy friend code failed:", e));
    setCopied(true);
    setTimeout(() => mounted.current && setCopied(false), COPIED_MS);
  };

  return (
    <section className="view social-view friends-view" data-view="friends" aria-label={t("header.friends")}>
      <div className="friend-code">
        <span className="muted">{t("friends.your_code")}</span>
        <code data-testid="own-code">{friendCode ?? "…"}</code>
        <button type="button" className="btn-ghost small" onClick={copy} disabled={!friendCode}>
          {t(copied ? "friends.copied" : "friends.copy")}
        </button>
      </div>
      <form className="add-friend" onSubmit={add}>
        <input
          className="field mono"
          value={code}
          onChange={(e) => setCode(e.target.value)}
          placeholder={t("friends.add_placeholder")}
          aria-label={t("friends.add_placeholder")}
        />
        <button type="submit" className="btn-primary" disabled={busy || !code.trim()}>
          {busy ? "…" : t("friends.add")}
        </button>
      </form>
      {error && <p className="error-line" role="alert">{error}</p>}
      {success && <p className="success-line" role="status">{success}</p>}
      {loading ? (
        <div className="pulse center">…</div>
      ) : (
        <div className="social-lists">
          {incoming.length > 0 && (
            <section>
              <h3>{t("friends.incoming")}</h3>
              {incoming.map((r) => (
                <div className="row" key={r.id} data-testid="incoming-request">
                  <span className="grow names">
                    <span>{shownName(r.displayName)}</span>
                    <span className="muted small">{t("friends.request_from", { name: shownName(r.displayName) })}</span>
                  </span>
                  <button type="button" className="btn-primary small" disabled={busy} onClick={() => void act(() => socialApi.accept(r.id))}>
                    {t("friends.accept")}
                  </button>
                  <button type="button" className="btn-ghost small" disabled={busy} onClick={() => void act(() => socialApi.decline(r.id))}>
                    {t("friends.decline")}
                  </button>
                </div>
              ))}
            </section>
          )}
          <section>
            <h3>{`${t("friends.your_friends")} (${friends.length})`}</h3>
            {friends.length === 0 && <p className="muted">{t("friends.empty")}</p>}
            {friends.map((f) => (
              <div className="row" key={f.id} data-testid="friend-row" data-user-id={f.userId}>
                <button type="button" className="row-main" onClick={() => onOpenDm(f)}>
                  <span
                    className={f.online ? "presence-dot online" : "presence-dot"}
                    title={t(f.online ? "friends.online" : "friends.offline")}
                    data-online={f.online ? "true" : "false"}
                  />
                  <span className="grow names">
                    <span className="name-line">
                      <span className="name">{shownName(f.displayName)}</span>
                      <Badge count={unread.unreadByUser[String(f.userId)]} />
                    </span>
                    {f.game && <span className="muted game-line">{"🎮 " + f.game}</span>}
                  </span>
                </button>
                <button type="button" className="btn-ghost small" disabled={busy} onClick={() => void act(() => socialApi.remove(f.id))}>
                  {t("friends.remove")}
                </button>
              </div>
            ))}
          </section>
          <section>
            <div className="section-head">
              <h3>{`${t("friends.groups")} (${groups.length})`}</h3>
              <button type="button" className="btn-ghost small" onClick={() => setCreating(true)}>
                {"+ " + t("friends.create_group")}
              </button>
            </div>
            {groups.length === 0 && <p className="muted">{t("friends.no_groups")}</p>}
            {groups.map((g) => (
              <div className="row" key={g.id}>
                <button type="button" className="row-main" data-testid="group-row" onClick={() => onOpenGroup(g)}>
                  <span className="grow names">
                    <span className="name-line">
                      <span className="name">{g.name}</span>
                      <Badge count={unread.mentionByGroup[String(g.id)]} prefix="@" />
                      <Badge count={unread.unreadByGroup[String(g.id)]} />
                    </span>
                    <span className="muted game-line">{`${g.members?.length ?? g.memberCount ?? 0} ${t("friends.members")}`}</span>
                  </span>
                </button>
              </div>
            ))}
          </section>
          {outgoing.length > 0 && (
            <section>
              <h3>{t("friends.outgoing")}</h3>
              {outgoing.map((r) => (
                <div className="row" key={r.id} data-testid="outgoing-request">
                  <span className="grow names">
                    <span>{shownName(r.displayName)}</span>
                    <span className="muted small">{t("friends.request_to", { name: shownName(r.displayName) })}</span>
                  </span>
                  <button type="button" className="btn-ghost small" disabled={busy} onClick={() => void act(() => socialApi.remove(r.id))}>
                    {t("friends.cancel")}
                  </button>
                </div>
              ))}
            </section>
          )}
          {blocks.length > 0 && (
            <section>
              <h3>{t("friends.blocked_title")}</h3>
              {blocks.map((b) => (
                <div className="row" key={b.userId} data-testid="blocked-row">
                  <span className="grow">{shownName(b.displayName)}</span>
                  <button type="button" className="btn-ghost small" disabled={busy} onClick={() => void act(() => socialApi.unblock(b.userId))}>
                    {t("friends.unblock")}
                  </button>
                </div>
              ))}
            </section>
          )}
        </div>
      )}
      {creating && (
        <CreateGroupDialog
          friends={friends}
          onClose={() => setCreating(false)}
          onCreated={(g) => {
            setCreating(false);
            void load();
            if (g) onOpenGroup(g);
          }}
        />
      )}
    </section>
  );
}
