// Past conversations: game categories, search, and rows that open, pin, rename and delete. The
// list's work is `useConversationList`'s; this view renders it.
import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { useI18n } from "../foundation";
import { relativeTime } from "./format";
import { useConversationList } from "./useConversationList";
import "../assistant.css";
import { IconButton } from "../../core/IconButton";

export type { ConversationSummary } from "./useConversationList";

export interface HistoryViewProps {
  currentConversationId: string | null;
  activeCategory: string | null;
  pinnedCategories: readonly string[];
  /** Deduplicated catalogue game names, in catalogue order. */
  supportedGames: readonly string[];
  onSelect: (id: string) => void;
  onNew: () => void;
  /** A conversation was deleted on the service. */
  onDeleted?: (id: string) => void;
  onCategoryChange: (name: string | null) => void;
  onAddCategory: (name: string) => void;
  onRemoveCategory: (name: string) => void;
  /** How long a deletion can be undone. */
  undoMs?: number;
}

/** Case- and accent-blind, for the add-category filter. */
const folded = (text: string) => text.normalize("NFD").replace(/\p{Diacritic}/gu, "").toLowerCase();
const TITLE_MAX = 100;

export function HistoryView(props: HistoryViewProps) {
  const { t, lang } = useI18n();
  const { activeCategory, pinnedCategories, supportedGames } = props;
  const conversations = useConversationList({ activeCategory, onDeleted: props.onDeleted, undoMs: props.undoMs });
  const { rows: list, error, search, setSearch, undoable, togglePin, remove, undo } = conversations;
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [adding, setAdding] = useState(false);
  const [filter, setFilter] = useState("");
  const trimmed = search.trim();

  // Enter closes the field, and some engines then also report a blur: commit only once.
  const renamingRef = useRef(renaming);
  renamingRef.current = renaming;

  function commitRename() {
    const current = renamingRef.current;
    if (!current) return;
    renamingRef.current = null;
    setRenaming(null);
    void conversations.rename(current.id, current.title);
  }

  const shownCategories = pinnedCategories.filter((n) => supportedGames.includes(n));
  const addable = supportedGames.filter((n) => !pinnedCategories.includes(n));
  const stop = (e: MouseEvent) => e.stopPropagation();
  const wanted = folded(filter.trim());
  const matches = addable.filter((n) => folded(n).includes(wanted));
  const pick = (name: string) => {
    setAdding(false);
    props.onAddCategory(name);
  };

  let body: React.ReactNode;
  if (list === null) body = null;
  else if (list.length === 0)
    body = <div className="history-note">{t(trimmed ? "history.no_results" : "history.empty")}</div>;
  else
    body = list.map((row) => {
      const current = row.id === props.currentConversationId;
      const open = () => props.onSelect(row.id);
      return (
        <div
          key={row.id}
          className={`history-row${current ? " current" : ""}`}
          data-id={row.id}
          role="button"
          tabIndex={0}
          aria-current={current || undefined}
          onClick={renaming?.id === row.id ? undefined : open}
          onKeyDown={(e: KeyboardEvent) => {
            if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
              e.preventDefault();
              open();
            }
          }}
        >
          {renaming?.id === row.id ? (
            <input
              className="field history-rename"
              autoFocus
              maxLength={TITLE_MAX}
              value={renaming.title}
              aria-label={t("history.rename")}
              onClick={stop}
              onChange={(e) => setRenaming({ id: row.id, title: e.target.value.slice(0, TITLE_MAX) })}
              onBlur={commitRename}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter") commitRename();
                else if (e.key === "Escape") {
                  renamingRef.current = null;
                  setRenaming(null);
                }
              }}
            />
          ) : (
            <span className="history-title">{row.title || t("history.untitled")}</span>
          )}
          <span className="history-meta">
            {row.pinned ? <span title={t("history.pin")}>📌</span> : relativeTime(row.lastMessageAt, t, lang)}
          </span>
          <span className="history-actions" onClick={stop}>
            <IconButton
              bare
              className="history-pin"
              label={t(row.pinned ? "history.unpin" : "history.pin")}
              icon="📌"
              onClick={() => void togglePin(row)}
            />
            <IconButton
              bare
              className="history-rename-btn"
              label={t("history.rename")}
              icon="✎"
              onClick={() => setRenaming({ id: row.id, title: row.title ?? "" })}
            />
            <IconButton bare className="history-delete" label={t("history.delete")} icon="×" onClick={() => remove(row)} />
          </span>
        </div>
      );
    });

  return (
    <section className="view history-view" data-view="history">
      <div className="cat-bar">
        <button type="button" className="cat-chip" aria-pressed={activeCategory === null} onClick={() => props.onCategoryChange(null)}>
          {t("history.cat_all")}
        </button>
        {shownCategories.map((name) => (
          <button
            key={name}
            type="button"
            className="cat-chip"
            aria-pressed={activeCategory === name}
            title={t("history.cat_remove_hint")}
            onClick={() => props.onCategoryChange(name)}
            onContextMenu={(e) => {
              e.preventDefault();
              props.onRemoveCategory(name);
            }}
          >
            {name}
          </button>
        ))}
        {addable.length > 0 ? (
          <IconButton
            bare
            className="cat-chip cat-add"
            label={t("history.cat_add")}
            icon="+"
            onClick={() => {
              setFilter("");
              setAdding(true);
            }}
          />
        ) : null}
      </div>
      {activeCategory ? (
        <div className="cat-active">
          <span>{t("history.cat_active", { name: activeCategory })}</span>
          <button type="button" className="btn-link" onClick={() => props.onRemoveCategory(activeCategory)}>
            {t("history.cat_remove")}
          </button>
        </div>
      ) : null}
      <button type="button" className="btn-ghost history-new" onClick={props.onNew}>
        + {t("history.new")}
      </button>
      <input
        className="field history-search"
        type="search"
        data-autofocus
        value={search}
        placeholder={t("history.search_placeholder")}
        aria-label={t("history.search_placeholder")}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="history-list">
        {list === null ? <div className="history-note">{t("history.loading")}</div> : null}
        {error ? <div className="history-error">{error}</div> : null}
        {body}
      </div>
      {undoable ? (
        <div className="history-undo" role="status">
          <span className="history-undo-text">{t("history.deleted")}</span>
          <button type="button" className="btn-link" onClick={undo}>
            {t("history.undo")}
          </button>
        </div>
      ) : null}
      {adding ? (
        <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && setAdding(false)}>
          <div
            className="dialog cat-dialog"
            role="dialog"
            aria-modal="true"
            aria-labelledby="cat-dialog-title"
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              // The dialog goes; the history stays.
              e.stopPropagation();
              setAdding(false);
            }}
          >
            <div className="dialog-title" id="cat-dialog-title">
              {t("history.cat_add_title")}
            </div>
            <input
              className="field cat-filter"
              type="search"
              autoFocus
              value={filter}
              placeholder={t("history.cat_filter")}
              aria-label={t("history.cat_filter")}
              onChange={(e) => setFilter(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && matches.length > 0) {
                  e.preventDefault();
                  pick(matches[0]);
                }
              }}
            />
            <div className="cat-pick-list">
              {addable.length === 0 ? (
                <div className="muted">{t("history.cat_all_added")}</div>
              ) : matches.length === 0 ? (
                <div className="muted">{t("history.cat_no_match")}</div>
              ) : (
                matches.map((name) => (
                  <button key={name} type="button" className="btn-ghost cat-pick" onClick={() => pick(name)}>
                    {name}
                  </button>
                ))
              )}
            </div>
            <button type="button" className="btn-ghost cat-cancel" onClick={() => setAdding(false)}>
              {t("history.cat_cancel")}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
