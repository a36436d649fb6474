// Pieces that direct messages and groups share: the action menu, reaction chips and the message
// image with its enlarged view.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { send } from "../core/api";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { hostWindow } from "../host";
import { REACTION_EMOJI, type Reaction } from "./types";
import { IconButton } from "../core/IconButton";

/** A conversation's scrolling list: a loading pulse, the empty text, or the messages and who types. */
export function MessageList(p: {
  listRef: RefObject<HTMLDivElement | null>;
  loading: boolean;
  typing: string | null;
  children: ReactNode[];
}) {
  const { t } = useI18n();
  return (
    <div className="msg-list" ref={p.listRef}>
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
  );
}

export interface MenuActions {
  onReact: (emoji: string) => void;
  onReply?: () => void;
  onPin?: () => void;
  onDelete?: () => void;
}

export function ActionMenu({ onReact, onReply, onPin, onDelete }: MenuActions) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);
  const run = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  return (
    <div className="msg-menu" ref={ref}>
      <IconButton small className="menu-toggle" label={t("dm.reactions")} icon="☺" aria-expanded={open} onClick={() => setOpen((o) => !o)} />
      {open && (
        <div className="menu-popup" role="menu">
          {REACTION_EMOJI.map((e) => (
            <button type="button" role="menuitem" key={e} onClick={run(() => onReact(e))}>
              {e}
            </button>
          ))}
          {onReply && (
            <button type="button" role="menuitem" aria-label={t("dm.reply")} onClick={run(onReply)}>
              ↩
            </button>
          )}
          {onPin && (
            <button type="button" role="menuitem" aria-label={t("dm.pin")} onClick={run(onPin)}>
              📌
            </button>
          )}
          {onDelete && (
            <button type="button" role="menuitem" aria-label={t("dm.delete")} onClick={run(onDelete)}>
              🗑
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** One chip per distinct emoji in order of first occurrence, with the count when above one. */
export function reactionChips(list: Reaction[] | undefined): Array<{ emoji: string; count: number }> {
  const chips: Array<{ emoji: string; count: number }> = [];
  for (const r of list ?? []) {
    const chip = chips.find((c) => c.emoji === r.emoji);
    if (chip) chip.count++;
    else chips.push({ emoji: r.emoji, count: 1 });
  }
  return chips;
}

export function ReactionChips({ reactions }: { reactions: Reaction[] | undefined }) {
  const chips = reactionChips(reactions);
  if (chips.length === 0) return null;
  return (
    <div className="chips">
      {chips.map((c) => (
        <span className="chip" key={c.emoji}>
          {c.count > 1 ? `${c.emoji} ${c.count}` : c.emoji}
        </span>
      ))}
    </div>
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
