// A direct conversation with one friend: history, live messages, typing, read marks, reactions,
// deletion, pictures, and the block button.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { useMounted } from "../core/useMounted";
import type { RealtimeChannel } from "./channel";
import { Composer, type Annotate } from "./composer";
import { IconButton } from "../core/IconButton";
import { MessageText } from "../assistant";
import { ActionMenu, MessageImage, MessageList, MessageTime, ReactionChips } from "./MessageParts";
import { socialApi } from "./service";
import { shownName, type DirectMessage, type Friend } from "./types";
import { useConversation } from "./useConversation";

const CONFIRM_MS = 3000;

export interface DmViewProps {
  meId: string;
  friend: Friend;
  readReceipts: boolean;
  channel: RealtimeChannel;
  annotate: Annotate;
  onBack: () => void;
}

export function DmView({ meId, friend, readReceipts, channel, annotate, onBack }: DmViewProps) {
  const { t } = useI18n();
  const mounted = useMounted();
  const peer = String(friend.userId);
  const me = String(meId);
  const [confirmBlock, setConfirmBlock] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const receipts = useRef(readReceipts);
  receipts.current = readReceipts;

  const markRead = useCallback(() => {
    if (receipts.current) channel.send({ type: "read", from: peer });
  }, [channel, peer]);

  const c = useConversation<DirectMessage>({
    key: peer,
    kind: "dm",
    history: () => socialApi.dmHistory(peer),
    onHistory: markRead,
    react: (id, emoji) => socialApi.dmReact(id, emoji),
    remove: (id) => socialApi.dmDelete(id),
    signalTyping: () => channel.send({ type: "typing", to: peer }),
  });
  const { arrived, reacted, deleted, showTyping, setMessages, reload } = c;

  useEffect(
    () =>
      channel.subscribe((m) => {
        if (m.type === "dm") {
          const msg = m.message;
          const from = String(msg.from);
          if (from !== peer && String(msg.to) !== peer) return;
          arrived(msg);
          if (from === peer) {
            showTyping(null);
            markRead();
          }
        } else if (m.type === "typing" && String(m.from) === peer) {
          showTyping("");
        } else if (m.type === "read" && String(m.by) === peer) {
          if (receipts.current) setMessages((list) => list.map((x) => (String(x.from) === me ? { ...x, read: true } : x)));
        } else if (m.type === "dm_reaction") {
          reacted(m.messageId, Array.isArray(m.reactions) ? m.reactions : []);
        } else if (m.type === "dm_deleted") {
          deleted(m.messageId);
        } else if (m.type === "sync" && m.reset) {
          reload();
        }
      }),
    [channel, peer, me, markRead, arrived, reacted, deleted, showTyping, setMessages, reload],
  );

  useEffect(() => () => void (confirmTimer.current && clearTimeout(confirmTimer.current)), []);

  const send = () =>
    c.send((body, picture) => ({
      // No time and no picture until stored: the bubble is marked pending meanwhile.
      shown: { from: me, to: peer, text: body, imageUrl: null, reactions: [], read: false, deleted: false, createdAt: "" },
      store: (clientId) => socialApi.dmSend(peer, body, picture, clientId),
    }));

  const block = () => {
    if (!confirmBlock) {
      setConfirmBlock(true);
      confirmTimer.current = setTimeout(() => mounted.current && setConfirmBlock(false), CONFIRM_MS);
      return;
    }
    if (confirmTimer.current) clearTimeout(confirmTimer.current);
    socialApi
      .block(peer)
      .catch((e) => logError("block failed:", e))
      .finally(onBack);
  };

  return (
    <section className="view social-view conversation" data-view="dm" aria-label={shownName(friend.displayName)}>
      <div className="conv-head">
        <IconButton label={t("common.back")} icon="←" onClick={onBack} />
        <span className="grow conv-title">{shownName(friend.displayName)}</span>
        <button type="button" className={confirmBlock ? "btn-danger small" : "btn-ghost small"} onClick={block}>
          {t(confirmBlock ? "friends.block_confirm" : "friends.block")}
        </button>
      </div>
      <MessageList listRef={c.listRef} follow={c.follow} loading={c.loading} typing={c.typing}>
        {c.messages.map((m) => {
            const own = String(m.from) === me;
            if (m.deleted)
              return (
                <div key={m.id} className={own ? "msg own" : "msg"} data-testid="dm-message" data-deleted="true">
                  <div className="bubble deleted">{t("dm.deleted")}</div>
                </div>
              );
            const read = Boolean(m.read) && readReceipts;
            return (
              <div
                key={m.id}
                className={(own ? "msg own" : "msg") + (m.pending ? " pending" : "")}
                data-testid="dm-message"
                data-pending={m.pending ? "true" : undefined}
              >
                <div className="bubble-row">
                  <div className="bubble">
                    {m.imageUrl && <MessageImage path={m.imageUrl} />}
                    {m.text && <MessageText text={m.text} />}
                    <div className="msg-meta">
                      <MessageTime at={m.createdAt} />
                      {own && m.pending && (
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
                      {own && !m.pending && (
                        <span
                          className={read ? "tick read" : "tick"}
                          title={t(read ? "dm.read_mark" : "dm.delivered_mark")}
                          aria-label={t(read ? "dm.read_mark" : "dm.delivered_mark")}
                          role="img"
                          data-testid="delivery-mark"
                        >
                          {read ? "✓✓" : "✓"}
                        </span>
                      )}
                    </div>
                  </div>
                  {!m.pending && (
                    <ActionMenu onReact={(e) => void c.react(m.id, e)} onDelete={own ? () => void c.remove(m.id) : undefined} />
                  )}
                </div>
                <ReactionChips reactions={m.reactions} meId={me} onToggle={m.pending ? undefined : (e) => void c.react(m.id, e)} />
              </div>
            );
          })}
      </MessageList>
      <Composer
        text={c.text}
        onText={c.edit}
        image={c.image}
        onImage={c.setImage}
        sending={c.sending}
        onSend={() => void send()}
        onLeave={onBack}
        annotate={annotate}
        screenshotFailure="dm screenshot failed:"
      />
    </section>
  );
}
