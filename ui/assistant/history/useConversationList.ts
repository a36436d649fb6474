// The history's work apart from its rendering: the list for the search text and the category (only
// the newest request may replace it), pinning and renaming with the row put back on refusal, and a
// deletion that waits out its undo time and is sent at once when the list goes away.
import { useCallback, useEffect, useRef, useState } from "react";
import { apiRequest, errorMessage, logError, serviceRequest, useI18n, useMounted } from "../foundation";

export interface ConversationSummary {
  id: string;
  title?: string | null;
  pinned: boolean;
  lastMessageAt: string;
}

export interface ConversationListOptions {
  activeCategory: string | null;
  /** A conversation was deleted on the service. */
  onDeleted?: (id: string) => void;
  /** How long a deletion can be undone. */
  undoMs?: number;
}

export interface ConversationList {
  /** Null until the first answer. */
  rows: ConversationSummary[] | null;
  /** The last list request's failure, as the player reads it. */
  error: string | null;
  search: string;
  setSearch: (text: string) => void;
  /** The deletion waiting out its undo time, with the place its row stood. */
  undoable: { row: ConversationSummary; index: number } | null;
  togglePin: (row: ConversationSummary) => Promise<void>;
  /** Renames a row; an empty or unchanged title does nothing. */
  rename: (id: string, title: string) => Promise<void>;
  remove: (row: ConversationSummary) => void;
  undo: () => void;
}

const SEARCH_DELAY_MS = 300;
const UNDO_MS = 5000;

const conversationPath = (id: string) => `/conversations/${encodeURIComponent(id)}`;
const patchConversation = (id: string, body: Record<string, unknown>) => apiRequest(conversationPath(id), "PATCH", body, true);

export async function fetchConversations(q: string, game: string | null): Promise<ConversationSummary[]> {
  const params = new URLSearchParams();
  if (q) params.set("q", q);
  if (game) params.set("game", game);
  const qs = params.toString();
  const a = await serviceRequest("GET /conversations", `/conversations${qs ? `?${qs}` : ""}`);
  // Read member by member all the same: a row the service got wrong is left out, not shown broken.
  const rows = (Array.isArray(a?.conversations) ? a.conversations : []) as unknown[] as Record<string, unknown>[];
  return rows
    .filter((r) => !!r && typeof r === "object" && typeof r.id === "string")
    .map((r) => ({
      id: r.id as string,
      title: typeof r.title === "string" ? r.title : null,
      pinned: r.pinned === true,
      lastMessageAt: typeof r.lastMessageAt === "string" ? r.lastMessageAt : "",
    }));
}

export function useConversationList(options: ConversationListOptions): ConversationList {
  const { t } = useI18n();
  const { activeCategory } = options;
  const [rows, setRows] = useState<ConversationSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [undoable, setUndoable] = useState<ConversationList["undoable"]>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useMounted();
  const latest = useRef({ search, options });
  latest.current = { search, options };
  // Only the newest list request may replace the list; older answers arriving late are dropped.
  const requestSeq = useRef(0);

  const reload = async () => {
    const seq = ++requestSeq.current;
    const { search: s, options: o } = latest.current;
    const next = await fetchConversations(s.trim(), o.activeCategory);
    if (mounted.current && seq === requestSeq.current) setRows(next);
  };

  const trimmed = search.trim();
  useEffect(() => {
    const timer = setTimeout(
      () => {
        setError(null);
        const seq = ++requestSeq.current;
        fetchConversations(trimmed, activeCategory)
          .then((next) => {
            if (mounted.current && seq === requestSeq.current) setRows(next);
          })
          .catch((e) => {
            logError("load history failed:", e);
            if (mounted.current && seq === requestSeq.current) setError(errorMessage(e, t));
          });
      },
      trimmed ? SEARCH_DELAY_MS : 0,
    );
    return () => clearTimeout(timer);
    // `search` (not only its trimmed form) restarts the timer: every keystroke counts as a change.
  }, [search, trimmed, activeCategory, mounted, t]);

  const updateRow = (id: string, patch: Partial<ConversationSummary>) =>
    setRows((l) => (l ? l.map((r) => (r.id === id ? { ...r, ...patch } : r)) : l));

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

  async function rename(id: string, title: string) {
    const row = rows?.find((r) => r.id === id);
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

  const pendingRef = useRef(undoable);
  pendingRef.current = undoable;

  /** Sends the waiting deletion; a refusal puts the row back. */
  const commitDelete = useCallback(() => {
    const pending = pendingRef.current;
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = null;
    if (!pending) return;
    pendingRef.current = null;
    if (mounted.current) setUndoable(null);
    const { row, index } = pending;
    apiRequest(conversationPath(row.id), "DELETE", undefined, true)
      .then(() => latest.current.options.onDeleted?.(row.id))
      .catch((e) => {
        logError("delete failed:", e);
        if (mounted.current) setRows((l) => (l && !l.some((r) => r.id === row.id) ? [...l.slice(0, index), row, ...l.slice(index)] : l));
      });
  }, [mounted]);

  // Leaving the view does not cancel a deletion: it is sent at once.
  useEffect(() => () => commitDelete(), [commitDelete]);

  function remove(row: ConversationSummary) {
    commitDelete();
    const index = rows?.findIndex((r) => r.id === row.id) ?? -1;
    if (index < 0) return;
    setRows((l) => (l ? l.filter((r) => r.id !== row.id) : l));
    const pending = { row, index };
    pendingRef.current = pending;
    setUndoable(pending);
    undoTimer.current = setTimeout(commitDelete, latest.current.options.undoMs ?? UNDO_MS);
  }

  function undo() {
    const pending = pendingRef.current;
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = null;
    pendingRef.current = null;
    setUndoable(null);
    if (pending) setRows((l) => (l ? [...l.slice(0, pending.index), pending.row, ...l.slice(pending.index)] : l));
  }

  return { rows, error, search, setSearch, undoable, togglePin, rename, remove, undo };
}
