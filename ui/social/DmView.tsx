// A direct conversation with one friend: history, live messages, typing, read marks, reactions,
// deletion, pictures, and the block button.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { useMounted } from "../core/useMounted";
import type { RealtimeChannel } from "./channel";
import { Composer, type Annotate } from "./composer";
import { ActionMenu, MessageImage, ReactionChips } from "./MessageParts";
import { withHistory } from "./history";
import { socialApi } from "./service";
import { shownName, type DirectMessage, type Friend, type Reaction } from "./types";

export const TYPING_SIGNAL_MS = 1500;
export const TYPING_SHOWN_MS = 3000;
const CONFIRM_MS = 3000;

export interface DmViewProps {
  meId: string;
  friend: Friend;
  readReceipts: boolean;
  channel: RealtimeChannel;
  annotate: Annotate;
  onBack: () => void;
}

const deletedCopy = (m: DirectMessage): DirectMessage => ({ ...m, deleted: true, text: "", imageUrl: null, reactions: [] });

export function DmView({ meId, friend, readReceipts, channel, annotate, onBack }: DmViewProps) {
  const { t } = useI18n();
  const mounted = useMounted();
  const peer = String(friend.userId);
  const me = String(meId);
  const [messages, setMessages] = useState<DirectMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const [image, setImage] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const [peerTyping, setPeerTyping] = useState(false);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSignal = useRef(0);
  const [confirmBlock, setConfirmBlock] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const receipts = useRef(readReceipts);
  receipts.current = readReceipts;

  const markRead = useCallback(() => {
    if (receipts.current) channel.send({ type: "read", from: peer });
  }, [channel, peer]);

  useEffect(() => {
    let current = true;
    setLoading(true);
    socialApi
      .dmHistory(peer)
      .then((list) => {
        if (!current) return;
        setMessages((live) => withHistory(list, live));
        markRead();
      })
      .catch((e) => logError("dm history failed:", e))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [peer, markRead]);

  useEffect(
    () =>
      channel.subscribe((m) => {
        if (m.type === "dm" && m.message && typeof m.message === "object") {
          const msg = m.message as DirectMessage;
          const from = String(msg.from);
          if (from !== peer && String(msg.to) !== peer) return;
          setMessages((list) => (list.some((x) => x.id === msg.id) ? list : [...list, msg]));
          if (from === peer) {
            setPeerTyping(false);
            markRead();
          }
        } else if (m.type === "typing" && String(m.from) === peer) {
          setPeerTyping(true);
          if (typingTimer.current) clearTimeout(typingTimer.current);
          typingTimer.current = setTimeout(() => mounted.current && setPeerTyping(false), TYPING_SHOWN_MS);
        } else if (m.type === "read" && String(m.by) === peer) {
          if (receipts.current) setMessages((list) => list.map((x) => (String(x.from) === me ? { ...x, read: true } : x)));
        } else if (m.type === "dm_reaction" && m.messageId !== undefined) {
          const reactions = Array.isArray(m.reactions) ? (m.reactions as Reaction[]) : [];
          setMessages((list) => list.map((x) => (x.id === m.messageId ? { ...x, reactions } : x)));
        } else if (m.type === "dm_deleted" && m.messageId !== undefined) {
          setMessages((list) => list.map((x) => (x.id === m.messageId ? deletedCopy(x) : x)));
        }
      }),
    [channel, peer, me, markRead, mounted],
  );

  useEffect(
    () => () => {
      if (typingTimer.current) clearTimeout(typingTimer.current);
      if (confirmTimer.current) clearTimeout(confirmTimer.current);
    },
    [],
  );

  useLayoutEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, peerTyping]);

  const edit = (value: string) => {
    setText(value);
    const now = Date.now();
    if (now - lastSignal.current > TYPING_SIGNAL_MS) {
      lastSignal.current = now;
      channel.send({ type: "typing", to: peer });
    }
  };

  const send = async () => {
    const body = text.trim();
    if ((!body && !image) || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setText("");
    const picture = image;
    setImage(null);
    // Shown at once; the stored record replaces it, a refusal takes it back.
    const tempId = `pending-${crypto.randomUUID()}`;
    setMessages((list) => [
      ...list,
      { id: tempId, from: me, to: peer, text: body, imageUrl: null, pending: true, reactions: [] },
    ]);
    try {
      const stored = await socialApi.dmSend(peer, body, picture);
      if (!mounted.current) return;
      setMessages((list) => {
        const rest = list.filter((x) => x.id !== tempId);
        return stored && !rest.some((x) => x.id === stored.id) ? [...rest, stored] : rest;
      });
    } catch (e) {
      logError("dm send failed:", e);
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
      .dmReact(id, emoji)
      .then((reactions) => {
        if (reactions) setMessages((list) => list.map((x) => (x.id === id ? { ...x, reactions } : x)));
      })
      .catch((e) => logError("react failed:", e));

  const remove = (id: string) =>
    socialApi
      .dmDelete(id)
      .then(() => setMessages((list) => list.map((x) => (x.id === id ? deletedCopy(x) : x))))
      .catch((e) => logError("delete failed:", e));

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
        <button type="button" className="btn-ghost" aria-label="←" onClick={onBack}>
          ←
        </button>
        <span className="grow conv-title">{shownName(friend.displayName)}</span>
        <button type="button" className={confirmBlock ? "btn-danger small" : "btn-ghost small"} onClick={block}>
          {t(confirmBlock ? "friends.block_confirm" : "friends.block")}
        </button>
      </div>
      <div className="msg-list" ref={listRef}>
        {loading ? (
          <div className="pulse center">…</div>
        ) : messages.length === 0 ? (
          <p className="muted center">{t("dm.empty")}</p>
        ) : (
          messages.map((m) => {
            const own = String(m.from) === me;
            if (m.deleted)
              return (
                <div key={m.id} className={own ? "msg own" : "msg"} data-testid="dm-message" data-deleted="true">
                  <div className="bubble deleted">{t("dm.deleted")}</div>
                </div>
              );
            const read = Boolean(m.read) && readReceipts;
            return (
              <div key={m.id} className={own ? "msg own" : "msg"} data-testid="dm-message" data-pending={m.pending ? "true" : undefined}>
                <div className="bubble-row">
                  <div className="bubble">
                    {m.imageUrl && <MessageImage path={m.imageUrl} />}
                    {(own || m.text) && (
                      <div className="msg-text">
                        {m.text}
                        {own && (
                          <span
                            className={read ? "tick read" : "tick"}
                            title={t(read ? "dm.read_mark" : "dm.delivered_mark")}
                            data-testid="delivery-mark"
                          >
                            {read ? " ✓✓" : " ✓"}
                          </span>
                        )}
                      </div>
                    )}
                  </div>
                  {!m.pending && (
                    <ActionMenu onReact={(e) => void react(m.id, e)} onDelete={own ? () => void remove(m.id) : undefined} />
                  )}
                </div>
                <ReactionChips reactions={m.reactions} />
              </div>
            );
          })
        )}
        {peerTyping && (
          <div className="msg">
            <div className="bubble typing muted" data-testid="typing">
              {t("dm.typing")}
            </div>
          </div>
        )}
      </div>
      <Composer
        text={text}
        onText={edit}
        image={image}
        onImage={setImage}
        sending={sending}
        onSend={() => void send()}
        onLeave={onBack}
        annotate={annotate}
        screenshotFailure="dm screenshot failed:"
      />
    </section>
  );
}
