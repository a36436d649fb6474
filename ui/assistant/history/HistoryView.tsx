// Past conversations: game categories, search, and rows that open, pin, rename and delete.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { apiRequest, errorMessage, logError, useI18n, useMounted } from "../foundation";
import { relativeTime } from "./format";
import "../assistant.css";
import { IconButton } from "../../core/IconButton";

export interface ConversationSummary {
  id: string;
  title?: string | null;
  pinned: boolean;
  lastMessageAt: string;
}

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
}

const SEARCH_DELAY_MS = 300;
const TITLE_MAX = 100;

const patchConversation = (id: string, body: Record<string, unknown>) =>
  apiRequest(`/conversations/${encodeURIComponent(id)}`, "PATCH", body, true);

export function HistoryView(props: HistoryViewProps) {
  const { t } = useI18n();
  const { activeCategory, pinnedCategories, supportedGames } = props;
  const [list, setList] = useState<ConversationSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const mounted = useMounted();
  const latest = useRef({ search, activeCategory });
  latest.current = { search, activeCategory };
  // Only the newest list request may replace the list; older answers arriving late are dropped.
  const requestSeq = useRef(0);

  async function fetchList(q: string, game: string | null): Promise<ConversationSummary[]> {
    const params = new URLSearchParams();
    if (q) params.set("q", q);
    if (game) params.set("game", game);
    const qs = params.toString();
    const a = await apiRequest<{ conversations?: unknown }>(`/conversations${qs ? `?${qs}` : ""}`, "GET", undefined, true);
    const rows = Array.isArray(a?.conversations) ? a.conversations : [];
    return rows
      .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof r.id === "string")
      .map((r) => ({
        id: r.id as string,
        title: typeof r.title === "string" ? r.title : null,
        pinned: r.pinned === true,
        lastMessageAt: typeof r.lastMessageAt === "string" ? r.lastMessageAt : "",
      }));
  }

  const reload = async () => {
    const seq = ++requestSeq.current;
    const { search: s, activeCategory: c } = latest.current;
    const rows = await fetchList(s.trim(), c);
    if (mounted.current && seq === requestSeq.current) setList(rows);
  };

  const trimmed = search.trim();
  useEffect(() => {
    const timer = setTimeout(
      () => {
        setError(null);
        const seq = ++requestSeq.current;
        fetchList(trimmed, activeCategory)
          .then((rows) => {
            if (mounted.current && seq === requestSeq.current) setList(rows);
          })
          .catch((e) => {
            if (mounted.current && seq === requestSeq.current) setError(errorMessage(e, t));
          });
      },
      trimmed ? SEARCH_DELAY_MS : 0,
    );
    return () => clearTimeout(timer);
    // `search` (not only its trimmed form) restarts the timer: every keystroke counts as a change.
  }, [search, trimmed, activeCategory, mounted, t]);

  const updateRow = (id: string, patch: Partial<ConversationSummary>) =>
    setList((l) => (l ? l.map((r) => (r.id === id ? { ...r, ...patch } : r)) : l));

  async function togglePin(row: ConversationSummary) {
    const pinned = !row.pinned;
    updateRow(row.id, { pinned });
    try {
      await patchConversation(row.id, { pinned });
      await reload();
    } catch (e) {
      logError("pin failed:", e);
      if (mounted.current) updateRow(row.id, { pinned: row.pinned });
    }
  }

  // Enter closes the field, and some engines then also report a blur: commit only once.
  const renamingRef = useRef(renaming);
  renamingRef.current = renaming;

  async function commitRename() {
    const current = renamingRef.current;
    if (!current || !list) return;
    const { id, title } = current;
    renamingRef.current = null;
    setRenaming(null);
    const row = list.find((r) => r.id === id);
    if (!row) return;
    const next = title.trim();
    if (next === "" || next === (row.title ?? "")) return;
    updateRow(id, { title: next });
    try {
      await patchConversation(id, { title: next });
    } catch (e) {
      logError("rename failed:", e);
      if (mounted.current) updateRow(id, { title: row.title ?? null });
    }
  }

  async function remove(id: string) {
    if (deleting) return;
    setDeleting(id);
    try {
      await apiRequest(`/conversations/${encodeURIComponent(id)}`, "DELETE", undefined, true);
      props.onDeleted?.(id);
      if (mounted.current) setList((l) => (l ? l.filter((r) => r.id !== id) : l));
    } catch (e) {
      logError("delete failed:", e);
    } finally {
      if (mounted.current) setDeleting(null);
    }
  }

  const shownCategories = pinnedCategories.filter((n) => supportedGames.includes(n));
  const addable = supportedGames.filter((n) => !pinnedCategories.includes(n));
  const stop = (e: MouseEvent) => e.stopPropagation();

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
              onBlur={() => void commitRename()}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter") void commitRename();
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
            {row.pinned ? <span title={t("history.pin")}>📌</span> : relativeTime(row.lastMessageAt)}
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
            <IconButton
              bare
              className="history-delete"
              label={t("history.delete")}
              icon={deleting === row.id ? "…" : "×"}
              disabled={deleting === row.id}
              onClick={() => void remove(row.id)}
            />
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
          <IconButton bare className="cat-chip cat-add" label={t("history.cat_add")} icon="+" onClick={() => setAdding(true)} />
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
      {adding ? (
        <div
          className="dialog-backdrop"
          onClick={(e) => e.target === e.currentTarget && setAdding(false)}
          onKeyDown={(e) => e.key === "Escape" && setAdding(false)}
        >
          <div className="dialog" role="dialog" aria-modal="true" aria-label={t("history.cat_add_title")}>
            <div className="dialog-title">{t("history.cat_add_title")}</div>
            {addable.length === 0 ? (
              <div className="muted">{t("history.cat_all_added")}</div>
            ) : (
              addable.map((name) => (
                <button
                  key={name}
                  type="button"
                  className="btn-ghost cat-pick"
                  onClick={() => {
                    setAdding(false);
                    props.onAddCategory(name);
                  }}
                >
                  {name}
                </button>
              ))
            )}
            <button type="button" className="btn-ghost cat-cancel" autoFocus onClick={() => setAdding(false)}>
              {t("history.cat_cancel")}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
