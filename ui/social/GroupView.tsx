// A group's chat: history, live messages, mentions, replies, reactions, deletion, pin, typing.
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { useI18n } from "../core/i18n/react";
import { logError, logWarn } from "../core/log";
import { useMounted } from "../core/useMounted";
import type { RealtimeChannel } from "./channel";
import { Composer, type Annotate } from "./composer";
import { GroupSettingsDialog } from "./GroupDialogs";
import { applyMention, highlightMentions, mentionedIds, mentionQuery, mentionSuggestions } from "./mentions";
import { MessageText } from "../assistant";
import { ActionMenu, MessageImage, MessageList, MessageTime, ReactionChips } from "./MessageParts";
import { socialApi } from "./service";
import { shownName, type Group, type GroupMessage, type Quote } from "./types";
import { useConversation } from "./useConversation";
import { IconButton } from "../core/IconButton";

export interface GroupViewProps {
  meId: string;
  group: Group;
  channel: RealtimeChannel;
  annotate: Annotate;
  onBack: () => void;
}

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
  const [query, setQuery] = useState<string | null>(null);
  // The suggestion the arrow keys point at; Enter or Tab takes it.
  const [active, setActive] = useState(0);
  const [reply, setReply] = useState<Quote | null>(null);
  const [settings, setSettings] = useState(false);
  const members = group.members ?? [];

  const c = useConversation<GroupMessage>({
    key: gid,
    kind: "group",
    history: () => socialApi.groupMessages(gid),
    react: (id, emoji) => socialApi.groupReact(id, emoji),
    remove: (id) => socialApi.groupDeleteMessage(id),
    signalTyping: () => channel.send({ type: "group_typing", groupId: gid }),
  });
  const { arrived, reacted, deleted, showTyping, listRef, reload } = c;

  const refresh = useCallback(() => {
    socialApi
      .groups()
      .then((list) => {
        if (!mounted.current) return;
        const mine = list.find((g) => String(g.id) === gid);
        if (mine) setGroup(mine);
        else onBack();
      })
      .catch((e) => logWarn("refresh group failed:", e));
  }, [gid, mounted, onBack]);

  useEffect(
    () =>
      channel.subscribe((m) => {
        const forThis = "groupId" in m && String(m.groupId) === gid;
        if (m.type === "group_message" && forThis) {
          arrived(m.message);
        } else if (m.type === "group_reaction") {
          reacted(m.messageId, Array.isArray(m.reactions) ? m.reactions : []);
        } else if (m.type === "group_deleted") {
          deleted(m.messageId);
        } else if (m.type === "group_typing" && forThis) {
          showTyping(typeof m.fromName === "string" ? m.fromName : "");
        } else if (m.type === "group_update" && forThis) {
          refresh();
        } else if (m.type === "sync" && m.reset) {
          // Events of the gap are lost: the member list and the messages are read again.
          refresh();
          reload();
        }
      }),
    [channel, gid, refresh, arrived, reacted, deleted, showTyping, reload],
  );

  const edit = (value: string) => {
    c.edit(value);
    setQuery(mentionQuery(value));
    setActive(0);
  };

  const send = () =>
    c.send((body, picture) => {
      const target = reply;
      setQuery(null);
      setReply(null);
      const mentions = mentionedIds(body, members, me);
      return {
        shown: {
          from: me,
          fromName: "",
          groupId: gid,
          text: body,
          mentions,
          replyTo: target,
          imageUrl: null,
          reactions: [],
          deleted: false,
          createdAt: "",
        },
        store: (clientId) =>
          socialApi.groupSend(gid, {
            text: body,
            clientId,
            ...(picture ? { image: picture } : {}),
            ...(mentions.length ? { mentions } : {}),
            ...(target ? { replyTo: target } : {}),
          }),
      };
    });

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
    if (!el) return;
    // The player went to read an older message: new ones must not pull the list away from it.
    c.follow.current = false;
    el.scrollIntoView({ behavior: "smooth", block: "center" });
  };

  const suggestions = query === null ? [] : mentionSuggestions(query, members, me);
  const chosen = suggestions.length ? Math.min(active, suggestions.length - 1) : -1;
  const choose = (name: string) => {
    c.setText((cur) => applyMention(cur, name));
    setQuery(null);
  };
  const mentionKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (chosen < 0) return false;
    const n = suggestions.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      setActive((chosen + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if ((e.key === "Enter" && !e.shiftKey) || (e.key === "Tab" && !e.shiftKey)) {
      choose(suggestions[chosen]);
    } else if (e.key === "Escape") {
      setQuery(null);
    } else {
      return false;
    }
    e.preventDefault();
    return true;
  };

  return (
    <section className="view social-view conversation" data-view="group" aria-label={group.name}>
      <div className="conv-head">
        <IconButton label={t("common.back")} icon="←" onClick={onBack} />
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
          <IconButton
            small
            label={t("friends.unpin")}
            icon="✕"
            onClick={(e) => {
              e.stopPropagation();
              void unpin();
            }}
          />
        </div>
      )}
      <MessageList listRef={listRef} follow={c.follow} loading={c.loading} typing={c.typing}>
        {c.messages.map((m) => {
            const own = String(m.from) === me;
            return (
              <div
                key={m.id}
                className={(own ? "msg own" : "msg") + (m.pending ? " pending" : "")}
                data-testid="group-message"
                data-message-id={m.id}
                data-pending={m.pending ? "true" : undefined}
              >
                {!own && <div className="sender muted small">{shownName(m.fromName)}</div>}
                {m.deleted ? (
                  <div className="bubble deleted">{t("dm.deleted")}</div>
                ) : (
                  <>
                    <div className="bubble-row">
                      <div className="bubble">
                        {m.replyTo && <QuoteLine quote={m.replyTo} />}
                        {m.imageUrl && <MessageImage path={m.imageUrl} />}
                        {m.text && <MessageText text={m.text} marks={(text) => highlightMentions(text, m.mentions, members)} />}
                        <div className="msg-meta">
                          <MessageTime at={m.createdAt} />
                          {m.pending && (
                            <span
                              className="tick pending"
                              title={t("dm.sending")}
                              aria-label={t("dm.sending")}
                              role="img"
                              data-testid="delivery-mark"
                            >
                              🕓
                            </span>
                          )}
                        </div>
                      </div>
                      {!m.pending && (
                        <ActionMenu
                          onReact={(e) => void c.react(m.id, e)}
                          onReply={() =>
                            setReply({ id: m.id, fromName: own ? t("chat.you") : shownName(m.fromName), text: quoteText(m) })
                          }
                          onPin={() => void pin(m)}
                          onDelete={own ? () => void c.remove(m.id) : undefined}
                        />
                      )}
                    </div>
                    <ReactionChips reactions={m.reactions} meId={me} onToggle={m.pending ? undefined : (e) => void c.react(m.id, e)} />
                  </>
                )}
              </div>
            );
          })}
      </MessageList>
      {suggestions.length > 0 && (
        <div className="mention-list" role="listbox" id={`mentions-${gid}`} aria-label={t("dm.mention_list")}>
          {suggestions.map((s, i) => (
            <button
              type="button"
              role="option"
              id={`mention-${gid}-${i}`}
              tabIndex={-1}
              aria-selected={i === chosen}
              className={i === chosen ? "active" : undefined}
              key={s}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => choose(s)}
            >
              {"@" + s}
            </button>
          ))}
        </div>
      )}
      {reply && (
        <div className="reply-bar">
          <QuoteLine quote={reply} />
          <IconButton small label={t("common.close")} icon="✕" onClick={() => setReply(null)} />
        </div>
      )}
      <Composer
        text={c.text}
        onText={edit}
        image={c.image}
        onImage={c.setImage}
        sending={c.sending}
        onSend={() => void send()}
        onLeave={onBack}
        annotate={annotate}
        screenshotFailure="group screenshot failed:"
        onKeyDown={mentionKeys}
        suggestions={chosen >= 0 ? { list: `mentions-${gid}`, active: `mention-${gid}-${chosen}` } : undefined}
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
