// A group's chat: history, live messages, mentions, replies, reactions, deletion, pin, typing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { useMounted } from "../core/useMounted";
import type { RealtimeChannel } from "./channel";
import { Composer, type Annotate } from "./composer";
import { TYPING_SHOWN_MS, TYPING_SIGNAL_MS } from "./DmView";
import { GroupSettingsDialog } from "./GroupDialogs";
import { applyMention, highlightMentions, mentionedIds, mentionQuery, mentionSuggestions } from "./mentions";
import { ActionMenu, MessageImage, ReactionChips } from "./MessageParts";
import { socialApi } from "./service";
import { withHistory } from "./history";
import { shownName, type Group, type GroupMessage, type Quote, type Reaction } from "./types";

export interface GroupViewProps {
  meId: string;
  group: Group;
  channel: RealtimeChannel;
  annotate: Annotate;
  onBack: () => void;
}

const deletedCopy = (m: GroupMessage): GroupMessage => ({ ...m, deleted: true, text: "", imageUrl: null, reactions: [] });
const quoteText = (m: { text: string; imageUrl?: string | null }) => (m.text ? m.text : m.imageUrl ? "📷" : "");

function QuoteLine({ quote }: { quote: Quote }) {
  return <div className="quote">{quote.text ? `${quote.fromName}: ${quote.text}` : quote.fromName}</div>;
}

export function GroupView({ meId, group: opened, channel, annotate, onBack }: GroupViewProps) {
  const { t } = useI18n();
  const mounted = useMounted();
  const me = String(meId);
  const [group, setGroup] = useState<Group>(opened);
  const gid = String(opened.id);
  const [messages, setMessages] = useState<GroupMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const [image, setImage] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const [typist, setTypist] = useState<string | null>(null);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSignal = useRef(0);
  const [query, setQuery] = useState<string | null>(null);
  const [reply, setReply] = useState<Quote | null>(null);
  const [settings, setSettings] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const members = group.members ?? [];

  useEffect(() => {
    let current = true;
    setLoading(true);
    socialApi
      .groupMessages(gid)
      .then((list) => current && setMessages((live) => withHistory(list, live)))
      .catch((e) => logError("group history failed:", e))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [gid]);

  const refresh = useCallback(() => {
    socialApi
      .groups()
      .then((list) => {
        if (!mounted.current) return;
        const mine = list.find((g) => String(g.id) === gid);
        if (mine) setGroup(mine);
        else onBack();
      })
      .catch(() => undefined);
  }, [gid, mounted, onBack]);

  useEffect(
    () =>
      channel.subscribe((m) => {
        const forThis = String(m.groupId) === gid;
        if (m.type === "group_message" && forThis && m.message && typeof m.message === "object") {
          const msg = m.message as GroupMessage;
          setMessages((list) => (list.some((x) => x.id === msg.id) ? list : [...list, msg]));
        } else if (m.type === "group_reaction" && m.messageId !== undefined) {
          const reactions = Array.isArray(m.reactions) ? (m.reactions as Reaction[]) : [];
          setMessages((list) => list.map((x) => (x.id === m.messageId ? { ...x, reactions } : x)));
        } else if (m.type === "group_deleted" && m.messageId !== undefined) {
          setMessages((list) => list.map((x) => (x.id === m.messageId ? deletedCopy(x) : x)));
        } else if (m.type === "group_typing" && forThis) {
          setTypist(typeof m.fromName === "string" ? m.fromName : "");
          if (typingTimer.current) clearTimeout(typingTimer.current);
          typingTimer.current = setTimeout(() => mounted.current && setTypist(null), TYPING_SHOWN_MS);
        } else if (m.type === "group_update" && forThis) {
          refresh();
        }
      }),
    [channel, gid, refresh, mounted],
  );
  useEffect(() => () => void (typingTimer.current && clearTimeout(typingTimer.current)), []);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, typist]);

  const edit = (value: string) => {
    setText(value);
    const now = Date.now();
    if (now - lastSignal.current > TYPING_SIGNAL_MS) {
      lastSignal.current = now;
      channel.send({ type: "group_typing", groupId: gid });
    }
    setQuery(mentionQuery(value));
  };

  const send = async () => {
    const body = text.trim();
    if ((!body && !image) || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setText("");
    setQuery(null);
    const picture = image;
    const target = reply;
    setImage(null);
    setReply(null);
    const mentions = mentionedIds(body, members, me);
    const tempId = `pending-${crypto.randomUUID()}`;
    setMessages((list) => [...list, { id: tempId, from: me, text: body, mentions, replyTo: target, pending: true }]);
    try {
      const stored = await socialApi.groupSend(gid, {
        text: body,
        ...(picture ? { image: picture } : {}),
        ...(mentions.length ? { mentions } : {}),
        ...(target ? { replyTo: target } : {}),
      });
      if (!mounted.current) return;
      setMessages((list) => {
        const rest = list.filter((x) => x.id !== tempId);
        return stored && !rest.some((x) => x.id === stored.id) ? [...rest, stored] : rest;
      });
    } catch (e) {
      logError("group send failed:", e);
      if (!mounted.current) return;
      setMessages((list) => list.filter((x) => x.id !== tempId));
      setText(body);
      setImage(picture);
    } finally {
      sendingRef.current = false;
      if (mounted.current) setSending(false);
    }
  };

  const react = (id: string, emoji: string) =>
    socialApi
      .groupReact(id, emoji)
      .then((reactions) => reactions && setMessages((l) => l.map((x) => (x.id === id ? { ...x, reactions } : x))))
      .catch((e) => logError("group react failed:", e));
  const remove = (id: string) =>
    socialApi
      .groupDeleteMessage(id)
      .then(() => setMessages((l) => l.map((x) => (x.id === id ? deletedCopy(x) : x))))
      .catch((e) => logError("group delete failed:", e));
  const pin = (m: GroupMessage) =>
    socialApi
      .pin(gid, m.id)
      .then((g) =>
        setGroup((cur) => g ?? { ...cur, pinned: { id: m.id, fromName: shownName(m.fromName), text: quoteText(m) } }),
      )
      .catch((e) => logError("group pin failed:", e));
  const unpin = () =>
    socialApi
      .unpin(gid)
      .then((g) => setGroup((cur) => g ?? { ...cur, pinned: null }))
      .catch((e) => logError("group unpin failed:", e));
  const showPinned = () => {
    const id = group.pinned?.id;
    const el = id ? listRef.current?.querySelector(`[data-message-id="${CSS.escape(id)}"]`) : null;
    el?.scrollIntoView({ behavior: "smooth", block: "center" });
  };

  const suggestions = query === null ? [] : mentionSuggestions(query, members, me);

  return (
    <section className="view social-view conversation" data-view="group" aria-label={group.name}>
      <div className="conv-head">
        <button type="button" className="btn-ghost" aria-label="←" onClick={onBack}>
          ←
        </button>
        <span className="grow conv-title">{group.name}</span>
        <button type="button" className="btn-ghost small" onClick={() => setSettings(true)}>
          {`${members.length || group.memberCount || 0} ${t("friends.members")} ⚙`}
        </button>
      </div>
      {group.pinned && (
        <div className="pinned-bar" role="button" tabIndex={0} onClick={showPinned} data-testid="pinned-bar">
          <span className="grow">
            {"📌 " + shownName(group.pinned.fromName) + (group.pinned.text ? ": " + group.pinned.text : "")}
          </span>
          <button
            type="button"
            className="btn-icon small"
            title={t("friends.unpin")}
            aria-label={t("friends.unpin")}
            onClick={(e) => {
              e.stopPropagation();
              void unpin();
            }}
          >
            ✕
          </button>
        </div>
      )}
      <div className="msg-list" ref={listRef}>
        {loading ? (
          <div className="pulse center">…</div>
        ) : messages.length === 0 ? (
          <p className="muted center">{t("dm.empty")}</p>
        ) : (
          messages.map((m) => {
            const own = String(m.from) === me;
            return (
              <div key={m.id} className={own ? "msg own" : "msg"} data-testid="group-message" data-message-id={m.id}>
                {!own && <div className="sender muted small">{shownName(m.fromName)}</div>}
                {m.deleted ? (
                  <div className="bubble deleted">{t("dm.deleted")}</div>
                ) : (
                  <>
                    <div className="bubble-row">
                      <div className="bubble">
                        {m.replyTo && <QuoteLine quote={m.replyTo} />}
                        {m.imageUrl && <MessageImage path={m.imageUrl} />}
                        {m.text && (
                          <div className="msg-text">
                            {highlightMentions(m.text, m.mentions, members).map((p, i) =>
                              p.mention ? (
                                <span key={i} className="mention">
                                  {p.text}
                                </span>
                              ) : (
                                <span key={i}>{p.text}</span>
                              ),
                            )}
                          </div>
                        )}
                      </div>
                      {!m.pending && (
                        <ActionMenu
                          onReact={(e) => void react(m.id, e)}
                          onReply={() =>
                            setReply({ id: m.id, fromName: own ? t("chat.you") : shownName(m.fromName), text: quoteText(m) })
                          }
                          onPin={() => void pin(m)}
                          onDelete={own ? () => void remove(m.id) : undefined}
                        />
                      )}
                    </div>
                    <ReactionChips reactions={m.reactions} />
                  </>
                )}
              </div>
            );
          })
        )}
        {typist !== null && (
          <div className="msg">
            <div className="bubble typing muted" data-testid="typing">
              {`${typist} ${t("dm.typing")}`}
            </div>
          </div>
        )}
      </div>
      {suggestions.length > 0 && (
        <div className="mention-list" role="listbox">
          {suggestions.map((s) => (
            <button
              type="button"
              role="option"
              aria-selected="false"
              key={s}
              onClick={() => {
                setText((cur) => applyMention(cur, s));
                setQuery(null);
              }}
            >
              {"@" + s}
            </button>
          ))}
        </div>
      )}
      {reply && (
        <div className="reply-bar">
          <QuoteLine quote={reply} />
          <button type="button" className="btn-icon small" aria-label="✕" onClick={() => setReply(null)}>
            ✕
          </button>
        </div>
      )}
      <Composer
        text={text}
        onText={edit}
        image={image}
        onImage={setImage}
        sending={sending}
        onSend={() => void send()}
        onLeave={onBack}
        annotate={annotate}
        screenshotFailure="group screenshot failed:"
      />
      {settings && (
        <GroupSettingsDialog
          group={group}
          meId={me}
          onGroup={setGroup}
          onGone={() => {
            setSettings(false);
            onBack();
          }}
          onClose={() => setSettings(false)}
        />
      )}
    </section>
  );
}
