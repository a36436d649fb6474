// What a direct and a group conversation share: history with the live messages, the composer's
// draft, the optimistic send with its rollback, reactions, deletion, the typing line, and whether the list follows its newest message.
import { useCallback, useEffect, useRef, useState } from "react";
import { logError } from "../core/log";
import { useMounted } from "../core/useMounted";
import { withHistory } from "./history";
import type { Reaction } from "./types";

export const TYPING_SIGNAL_MS = 1500;
export const TYPING_SHOWN_MS = 3000;

export interface ConversationMessage {
  id: string;
  text: string;
  imageUrl?: string | null;
  reactions?: Reaction[];
  deleted?: boolean;
  pending?: boolean;
}

export const deletedCopy = <M extends ConversationMessage>(m: M): M => ({
  ...m,
  deleted: true,
  text: "",
  imageUrl: null,
  reactions: [],
});

export interface ConversationSource<M> {
  /** Names the conversation; a new key loads its history again. */
  key: string;
  /** Starts the logged failure texts ("dm", "group"). */
  kind: string;
  history: () => Promise<M[]>;
  onHistory?: () => void;
  react: (id: string, emoji: string) => Promise<Reaction[] | null | undefined>;
  remove: (id: string) => Promise<unknown>;
  signalTyping: () => void;
}

/** What a send shows at once and how it is stored. */
export interface Outgoing<M> {
  shown: Omit<M, "id" | "pending">;
  store: () => Promise<M | null | undefined>;
}

export function useConversation<M extends ConversationMessage>(source: ConversationSource<M>) {
  const mounted = useMounted();
  // The latest callbacks, so that effects follow the conversation's key alone.
  const src = useRef(source);
  src.current = source;
  const { key, kind } = source;
  const [messages, setMessages] = useState<M[]>([]);
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const [image, setImage] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const [typing, setTyping] = useState<string | null>(null);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSignal = useRef(0);
  const listRef = useRef<HTMLDivElement>(null);
  // Whether the list keeps to its newest message (the list sets it as the player scrolls).
  const follow = useRef(true);

  useEffect(() => {
    let current = true;
    follow.current = true;
    setLoading(true);
    src.current
      .history()
      .then((list) => {
        if (!current) return;
        setMessages((live) => withHistory(list, live));
        src.current.onHistory?.();
      })
      .catch((e) => logError(`${kind} history failed:`, e))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [key, kind]);

  useEffect(() => () => void (typingTimer.current && clearTimeout(typingTimer.current)), []);


  /** A live message; one already shown (from history or the send's answer) is not added twice. */
  const arrived = useCallback((msg: M) => setMessages((list) => (list.some((x) => x.id === msg.id) ? list : [...list, msg])), []);
  // Ids are compared as the service sent them (live events carry them untyped).
  const reacted = useCallback(
    (id: unknown, reactions: Reaction[]) => setMessages((list) => list.map((x) => (x.id === id ? { ...x, reactions } : x))),
    [],
  );
  const deleted = useCallback((id: unknown) => setMessages((list) => list.map((x) => (x.id === id ? deletedCopy(x) : x))), []);

  /** Shows who types (an empty name for the one peer) for a while; null hides the line. */
  const showTyping = useCallback(
    (who: string | null) => {
      if (typingTimer.current) clearTimeout(typingTimer.current);
      setTyping(who);
      if (who !== null) typingTimer.current = setTimeout(() => mounted.current && setTyping(null), TYPING_SHOWN_MS);
    },
    [mounted],
  );

  const edit = (value: string) => {
    setText(value);
    const now = Date.now();
    if (now - lastSignal.current > TYPING_SIGNAL_MS) {
      lastSignal.current = now;
      src.current.signalTyping();
    }
  };

  /** Shown at once; the stored record replaces it, a refusal takes it back and restores the draft. */
  const send = async (compose: (body: string, picture: string | null) => Outgoing<M>) => {
    const body = text.trim();
    if ((!body && !image) || sendingRef.current) return;
    sendingRef.current = true;
    follow.current = true;
    setSending(true);
    setText("");
    const picture = image;
    setImage(null);
    const { shown, store } = compose(body, picture);
    const tempId = `pending-${crypto.randomUUID()}`;
    setMessages((list) => [...list, { ...shown, id: tempId, pending: true } as M]);
    try {
      const stored = await store();
      if (!mounted.current) return;
      setMessages((list) => {
        const rest = list.filter((x) => x.id !== tempId);
        return stored && !rest.some((x) => x.id === stored.id) ? [...rest, stored] : rest;
      });
    } catch (e) {
      logError(`${kind} send failed:`, e);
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
    src.current
      .react(id, emoji)
      .then((reactions) => reactions && reacted(id, reactions))
      .catch((e) => logError(`${kind} react failed:`, e));

  const remove = (id: string) =>
    src.current
      .remove(id)
      .then(() => deleted(id))
      .catch((e) => logError(`${kind} delete failed:`, e));

  return {
    messages,
    setMessages,
    loading,
    text,
    setText,
    image,
    setImage,
    sending,
    typing,
    showTyping,
    listRef,
    follow,
    edit,
    send,
    react,
    remove,
    arrived,
    reacted,
    deleted,
  };
}
