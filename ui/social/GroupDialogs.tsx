// The create-group dialog (from the friends view) and the group settings dialog (from the chat).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorMessage } from "../core/api";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { useMounted } from "../core/useMounted";
import { socialApi } from "./service";
import { shownName, type Friend, type Group } from "./types";
import { IconButton } from "../core/IconButton";

const NAME_MAX = 40;
const CONFIRM_MS = 3000;

function Dialog({ title, onClose, children }: { title: ReactNode; onClose: () => void; children: ReactNode }) {
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog" role="dialog" aria-modal="true" onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          onClose();
        }}
      >
        <div className="dialog-title">{title}</div>
        {children}
      </div>
    </div>
  );
}

export function CreateGroupDialog({
  friends,
  onClose,
  onCreated,
}: {
  friends: Friend[];
  onClose: () => void;
  onCreated: (group: Group | undefined) => void;
}) {
  const { t } = useI18n();
  const mounted = useMounted();
  const [name, setName] = useState("");
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const canCreate = !busy && name.trim().length >= 2 && picked.length > 0;
  const create = async () => {
    if (!canCreate) return;
    setBusy(true);
    setError("");
    try {
      const group = await socialApi.createGroup(name.trim(), picked);
      onCreated(group ?? undefined);
    } catch (e) {
      if (mounted.current) setError(errorMessage(e, t));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return (
    <Dialog title={t("friends.create_group")} onClose={onClose}>
      <input
        className="field"
        autoFocus
        maxLength={NAME_MAX}
        value={name}
        placeholder={t("friends.group_name")}
        aria-label={t("friends.group_name")}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && void create()}
      />
      <h4>{t("friends.select_members")}</h4>
      <div className="pick-list">
        {friends.length === 0 && <p className="muted">{t("friends.empty")}</p>}
        {friends.map((f) => (
          <label key={f.userId} className="row">
            <input
              type="checkbox"
              checked={picked.includes(String(f.userId))}
              onChange={(e) =>
                setPicked((p) => (e.target.checked ? [...p, String(f.userId)] : p.filter((x) => x !== String(f.userId))))
              }
            />
            <span>{shownName(f.displayName)}</span>
          </label>
        ))}
      </div>
      {error && <p className="error-line" role="alert">{error}</p>}
      <div className="dialog-actions">
        <button type="button" className="btn-ghost" onClick={onClose}>
          {t("settings.delete_cancel")}
        </button>
        <button type="button" className="btn-primary" disabled={!canCreate} onClick={() => void create()}>
          {busy ? "…" : t("friends.create")}
        </button>
      </div>
    </Dialog>
  );
}

export function GroupSettingsDialog({
  group,
  meId,
  onGroup,
  onGone,
  onClose,
}: {
  group: Group;
  meId: string;
  onGroup: (group: Group) => void;
  onGone: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const mounted = useMounted();
  const owner = String(group.owner) === meId;
  const [name, setName] = useState(group.name);
  const [friends, setFriends] = useState<Friend[]>([]);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const busy = useRef(false);
  const [busyShown, setBusyShown] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!owner) return;
    socialApi
      .friends()
      .then((f) => mounted.current && setFriends(f))
      .catch((e) => logError("friends load failed:", e));
  }, [owner, mounted]);
  useEffect(() => () => void (confirmTimer.current && clearTimeout(confirmTimer.current)), []);

  const run = async (failure: string, action: () => Promise<unknown>, after: (answer: unknown) => void) => {
    if (busy.current) return;
    busy.current = true;
    setBusyShown(true);
    try {
      after(await action());
    } catch (e) {
      logError(failure, e);
    } finally {
      busy.current = false;
      if (mounted.current) setBusyShown(false);
    }
  };
  const replace = (answer: unknown) => {
    if (answer && typeof answer === "object") onGroup(answer as Group);
  };
  const members = group.members ?? [];
  const outsiders = friends.filter((f) => !members.some((m) => String(m.userId) === String(f.userId)));
  const trimmed = name.trim();

  const deleteGroup = () => {
    if (!confirmDelete) {
      setConfirmDelete(true);
      confirmTimer.current = setTimeout(() => mounted.current && setConfirmDelete(false), CONFIRM_MS);
      return;
    }
    void run("delete group failed:", () => socialApi.deleteGroup(group.id), onGone);
  };

  return (
    <Dialog
      title={
        <>
          <span className="grow">{group.name}</span>
          <IconButton label={t("common.close")} icon="×" onClick={onClose} />
        </>
      }
      onClose={onClose}
    >
      {owner && (
        <section>
          <h4>{t("friends.group_name")}</h4>
          <div className="row">
            <input className="field" maxLength={NAME_MAX} value={name} onChange={(e) => setName(e.target.value)} aria-label={t("friends.group_name")} />
            <button
              type="button"
              className="btn-primary small"
              disabled={busyShown || trimmed.length < 2 || trimmed === group.name}
              onClick={() => void run("rename failed:", () => socialApi.renameGroup(group.id, trimmed), replace)}
            >
              {t("settings.display_name_save")}
            </button>
          </div>
        </section>
      )}
      <section>
        <h4>{`${t("friends.members_title")} (${members.length})`}</h4>
        {members.map((m) => (
          <div className="row" key={m.userId} data-testid="member-row">
            <span className="grow">
              {shownName(m.displayName)}
              {String(m.userId) === String(group.owner) && <span className="tag">{t("friends.owner")}</span>}
            </span>
            {owner && String(m.userId) !== meId && (
              <button
                type="button"
                className="btn-ghost small"
                onClick={() => void run("remove member failed:", () => socialApi.removeMember(group.id, m.userId), replace)}
              >
                {t("friends.remove")}
              </button>
            )}
          </div>
        ))}
      </section>
      {owner && outsiders.length > 0 && (
        <section>
          <h4>{t("friends.add_member")}</h4>
          {outsiders.map((f) => (
            <div className="row" key={f.userId}>
              <span className="grow">{shownName(f.displayName)}</span>
              <button
                type="button"
                className="btn-ghost small"
                onClick={() => void run("add member failed:", () => socialApi.addMember(group.id, f.userId), replace)}
              >
                {"+ " + t("friends.add")}
              </button>
            </div>
          ))}
        </section>
      )}
      <div className="dialog-actions">
        {owner ? (
          <button type="button" className={confirmDelete ? "btn-danger" : "btn-ghost danger-text"} onClick={deleteGroup}>
            {t(confirmDelete ? "friends.confirm_delete_group" : "friends.delete_group")}
          </button>
        ) : (
          <button
            type="button"
            className="btn-ghost danger-text"
            onClick={() => void run("leave failed:", () => socialApi.leaveGroup(group.id), onGone)}
          >
            {t("friends.leave_group")}
          </button>
        )}
      </div>
    </Dialog>
  );
}
