// Pieces that direct messages and groups share: the list, the action menu, reaction chips, the
// message's time and the message image with its enlarged view.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { send } from "../core/api";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { hostWindow } from "../host";
import { REACTION_EMOJI, type Reaction } from "./types";
import { IconButton } from "../core/IconButton";

// Within this distance of the bottom the list follows new content.
const FOLLOW_PX = 48;
const EDGE_PX = 4;
// Keys that scroll a list up.
const UP_KEYS = new Set(["ArrowUp", "PageUp", "Home"]);

/**
 * A conversation's scrolling list: a loading pulse, the empty text, or the messages and who types.
 * While the player is at the bottom it stays there as content grows (a picture getting its height,
 * a message's text rendered); `follow` says whether it is, and a send sets it again.
 */
export function MessageList(p: {
  listRef: RefObject<HTMLDivElement | null>;
  follow: RefObject<boolean>;
  loading: boolean;
  typing: string | null;
  children: ReactNode[];
}) {
  const { t } = useI18n();
  const body = useRef<HTMLDivElement>(null);
  const { listRef, follow } = p;
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    const el = listRef.current;
    const inner = body.current;
    if (!el || !inner) return;
    // Only the player's own move up stops the following: a wheel or a key, or the scrollbar or a
    // finger dragging the list. A scroll event alone cannot tell: content that shrinks and grows
    // back (a picture between its placeholder and its decoded height) moves the position too, and
    // its event may arrive after the content is tall again, far from the bottom.
    let dragging = false;
    const unfollow = () => {
      if (el.scrollHeight > el.clientHeight) follow.current = false;
    };
    const onScroll = () => {
      if (el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX) follow.current = true;
      else if (dragging) follow.current = false;
    };
    const onWheel = (e: WheelEvent) => void (e.deltaY < 0 && unfollow());
    const onKey = (e: KeyboardEvent) => void (!e.defaultPrevented && UP_KEYS.has(e.key) && unfollow());
    // On the list itself (not a message) a press is on its scrollbar.
    const onDown = (e: PointerEvent) => void ((e.target === el || e.pointerType === "touch") && (dragging = true));
    const onUp = () => void (dragging = false);
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("keydown", onKey);
    el.addEventListener("pointerdown", onDown);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
    const grown = typeof ResizeObserver === "function" ? new ResizeObserver(() => follow.current && (el.scrollTop = el.scrollHeight)) : null;
    grown?.observe(inner);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("keydown", onKey);
      el.removeEventListener("pointerdown", onDown);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
      grown?.disconnect();
    };
  }, [listRef, follow]);
  return (
    <div className="msg-list" ref={p.listRef}>
      <div className="msg-list-body" ref={body}>
        {p.loading ? (
          <div className="pulse center">…</div>
        ) : p.children.length === 0 ? (
          <p className="muted center">{t("dm.empty")}</p>
        ) : (
          p.children
        )}
        {p.typing !== null && (
          <div className="msg">
            <div className="bubble typing muted" data-testid="typing">
              {p.typing ? `${p.typing} ${t("dm.typing")}` : t("dm.typing")}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export interface MenuActions {
  onReact: (emoji: string) => void;
  onReply?: () => void;
  onPin?: () => void;
  onDelete?: () => void;
}

/**
 * The message's menu: reactions and actions in a popup laid over the window (not clipped by the
 * list), above the toggle when there is room, else below it, always wholly inside the window.
 * Escape closes it before anything else answers the key.
 */
export function ActionMenu({ onReact, onReply, onPin, onDelete }: MenuActions) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setPlace(null);
    if (refocus) toggle.current?.focus();
  }, []);

  useLayoutEffect(() => {
    if (!open || !toggle.current || !popup.current) return;
    const at = toggle.current.getBoundingClientRect();
    const box = popup.current.getBoundingClientRect();
    const own = ref.current?.closest(".msg.own") !== null;
    let top = at.top - box.height - EDGE_PX;
    if (top < EDGE_PX) top = Math.min(at.bottom + EDGE_PX, window.innerHeight - box.height - EDGE_PX);
    const wanted = own ? at.right - box.width : at.left;
    const left = Math.max(EDGE_PX, Math.min(wanted, window.innerWidth - box.width - EDGE_PX));
    setPlace({ left, top: Math.max(EDGE_PX, top) });
    popup.current.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close(true);
    };
    // The popup is placed for where the message was; a scrolled list moves the message away.
    const scrolled = (e: Event) => {
      if (!popup.current?.contains(e.target as Node)) close(false);
    };
    window.addEventListener("mousedown", outside);
    window.addEventListener("keydown", key, true);
    window.addEventListener("scroll", scrolled, true);
    window.addEventListener("resize", scrolled);
    return () => {
      window.removeEventListener("mousedown", outside);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("scroll", scrolled, true);
      window.removeEventListener("resize", scrolled);
    };
  }, [open, close]);

  const run = (fn: () => void) => () => {
    close(true);
    fn();
  };
  const arrows = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const items = [...(popup.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    items[(at + step + items.length) % items.length]?.focus();
  };
  return (
    <div className={open ? "msg-menu open" : "msg-menu"} ref={ref}>
      <IconButton
        ref={toggle}
        small
        className="menu-toggle"
        label={t("dm.reactions")}
        icon="☺"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close(false) : setOpen(true))}
      />
      {open && (
        <div
          className="menu-popup"
          role="menu"
          aria-label={t("dm.reactions")}
          ref={popup}
          onKeyDown={arrows}
          style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: "hidden" }}
        >
          {REACTION_EMOJI.map((e) => (
            <button type="button" role="menuitem" key={e} onClick={run(() => onReact(e))}>
              {e}
            </button>
          ))}
          {onReply && (
            <button type="button" role="menuitem" aria-label={t("dm.reply")} title={t("dm.reply")} onClick={run(onReply)}>
              ↩
            </button>
          )}
          {onPin && (
            <button type="button" role="menuitem" aria-label={t("dm.pin")} title={t("dm.pin")} onClick={run(onPin)}>
              📌
            </button>
          )}
          {onDelete && (
            <button type="button" role="menuitem" aria-label={t("dm.delete")} title={t("dm.delete")} onClick={run(onDelete)}>
              🗑
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export interface ReactionChip {
  emoji: string;
  count: number;
  mine: boolean;
}

/** One chip per distinct emoji in order of first occurrence, with its count and whether one is the player's. */
export function reactionChips(list: Reaction[] | undefined, meId?: string): ReactionChip[] {
  const chips: ReactionChip[] = [];
  for (const r of list ?? []) {
    const own = meId !== undefined && r.userId !== undefined && String(r.userId) === meId;
    const chip = chips.find((c) => c.emoji === r.emoji);
    if (chip) {
      chip.count++;
      chip.mine ||= own;
    } else chips.push({ emoji: r.emoji, count: 1, mine: own });
  }
  return chips;
}

/** The reactions under a message; pressing a chip adds the player's own or takes it back. */
export function ReactionChips({
  reactions,
  meId,
  onToggle,
}: {
  reactions: Reaction[] | undefined;
  meId: string;
  onToggle?: (emoji: string) => void;
}) {
  const { t } = useI18n();
  const chips = reactionChips(reactions, meId);
  if (chips.length === 0) return null;
  return (
    <div className="chips">
      {chips.map((c) => {
        const label = t(c.mine ? "dm.reaction_mine" : "dm.reaction_others", { emoji: c.emoji, n: c.count });
        return (
          <button
            type="button"
            className={c.mine ? "chip mine" : "chip"}
            key={c.emoji}
            aria-pressed={c.mine}
            aria-label={label}
            title={label}
            disabled={!onToggle}
            onClick={() => onToggle?.(c.emoji)}
            data-testid="reaction-chip"
          >
            <span aria-hidden="true">{c.emoji}</span>
            <span className="chip-count" aria-hidden="true">
              {c.count}
            </span>
          </button>
        );
      })}
    </div>
  );
}

/** When a message was sent: the time of day (with the date when not today), in the player's language. */
export function MessageTime({ at }: { at: string | undefined }) {
  const { lang } = useI18n();
  if (!at) return null;
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return null;
  const today = new Date().toDateString() === when.toDateString();
  const short = new Intl.DateTimeFormat(lang, today ? { hour: "2-digit", minute: "2-digit" } : { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(when);
  const full = new Intl.DateTimeFormat(lang, { dateStyle: "full", timeStyle: "short" }).format(when);
  return (
    <time className="msg-time" dateTime={at} title={full} data-testid="message-time">
      {short}
    </time>
  );
}

async function enlargeWindow(): Promise<() => Promise<void>> {
  const size = await hostWindow.outerSize();
  const pos = await hostWindow.outerPosition();
  const monitor = await hostWindow.currentMonitor();
  if (monitor) {
    const w = Math.round(monitor.size.width * 0.92);
    const h = Math.round(monitor.size.height * 0.92);
    await hostWindow.setSize(w, h, true);
    await hostWindow.setPosition(
      monitor.position.x + Math.round((monitor.size.width - w) / 2),
      monitor.position.y + Math.round((monitor.size.height - h) / 2),
    );
  } else {
    await hostWindow.setSize(1100, 720);
  }
  return async () => {
    await hostWindow.setSize(size.width, size.height, true);
    await hostWindow.setPosition(pos.x, pos.y);
  };
}

/** The picture at the message's service path, fetched with the session token. */
export function MessageImage({ path }: { path: string }) {
  const { t } = useI18n();
  const [src, setSrc] = useState<string | null>(null);
  const [large, setLarge] = useState(false);
  // The enlargement under way or done: its undo, once the window has been resized.
  const enlarged = useRef<Promise<(() => Promise<void>) | null> | null>(null);
  useEffect(() => {
    let url: string | null = null;
    let live = true;
    (async () => {
      const res = await send(path, "GET", undefined, true);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      url = URL.createObjectURL(await res.blob());
      // The conversation closed while the picture was on its way: nothing will show it.
      if (live) setSrc(url);
      else URL.revokeObjectURL(url);
    })().catch((e) => logError("image load failed:", e));
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path]);

  const restoreWindow = () => {
    const pending = enlarged.current;
    enlarged.current = null;
    pending
      ?.then((undo) => undo?.())
      .catch((e) => logError("window resize failed:", e));
  };
  const open = () => {
    if (enlarged.current) return;
    enlarged.current = enlargeWindow().catch((e) => {
      logError("window resize failed:", e);
      return null;
    });
    setLarge(true);
  };
  const close = () => {
    setLarge(false);
    restoreWindow();
  };
  // The message can go (deleted, conversation left) while its picture is enlarged.
  const restoreOnUnmount = useRef(restoreWindow);
  restoreOnUnmount.current = restoreWindow;
  useEffect(() => () => restoreOnUnmount.current(), []);
  useEffect(() => {
    if (!large) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  });

  if (!src)
    return (
      <div className="msg-image placeholder pulse" data-testid="image-placeholder">
        …
      </div>
    );
  return (
    <>
      <button type="button" className="msg-image-button" onClick={open}>
        <img className="msg-image" src={src} alt="" data-testid="message-image" />
      </button>
      {large && (
        // A click anywhere, the picture included, closes the enlarged view.
        <div className="image-viewer" role="dialog" aria-modal="true" data-testid="image-viewer" onClick={close}>
          <img src={src} alt="" />
          <IconButton className="close" label={t("common.close")} icon="×" onClick={close} />
        </div>
      )}
    </>
  );
}
