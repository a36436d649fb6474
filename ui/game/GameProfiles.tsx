// The game profiles section of the Personal tab: the list, the game picker and the editor.
import { useId, useRef, useState, type ReactNode } from "react";
import { errorMessage } from "../core/api";
import { useI18n } from "../core/i18n/react";
import type { UserRecord } from "../core/types";
import { useMounted } from "../core/useMounted";
import type { GameRecord } from "./catalogue";
import {
  builtInLabel,
  builtInPlaceholder,
  charCount,
  clip,
  deleteProfile,
  emptyProfile,
  FIELD_MAX,
  fieldsFor,
  offeredGames,
  profilesOf,
  saveProfile,
  summaryOf,
  type Profile,
} from "./profiles";
import "./library.css";
import { IconButton } from "../core/IconButton";

export interface GameProfilesProps {
  user: UserRecord;
  supportedGames: readonly GameRecord[];
  onUserUpdate: (patch: Partial<UserRecord>) => void;
}

function Dialog({ label, onOutside, children }: { label: string; onOutside: () => void; children: ReactNode }) {
  return (
    <div
      className="gp-backdrop"
      onClick={(e) => e.target === e.currentTarget && onOutside()}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.preventDefault();
        onOutside();
      }}
    >
      <div className="gp-dialog" role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export function GameProfiles({ user, supportedGames, onUserUpdate }: GameProfilesProps) {
  const { t } = useI18n();
  const id = useId();
  const mounted = useMounted();
  const profiles = profilesOf(user.playthroughProfiles);
  const offered = offeredGames(supportedGames, profiles);
  const [editing, setEditing] = useState<Profile | null>(null);
  const [picking, setPicking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);

  async function change(call: () => Promise<Profile[]>, closeEditor: boolean) {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    setError(null);
    try {
      const list = await call();
      onUserUpdate({ playthroughProfiles: list });
      if (closeEditor && mounted.current) setEditing(null);
    } catch (e) {
      if (mounted.current) setError(errorMessage(e, t));
    } finally {
      busy.current = false;
      if (mounted.current) setSaving(false);
    }
  }

  const closeEditor = () => {
    if (!busy.current) setEditing(null);
  };

  let editor: ReactNode = null;
  if (editing) {
    const set = (field: keyof Profile, value: string) => setEditing((p) => (p ? { ...p, [field]: value } : p));
    editor = (
      <Dialog label={editing.game} onOutside={closeEditor}>
        <form
          className="gp-form"
          onSubmit={(e) => {
            e.preventDefault();
            const p = editing;
            void change(() => saveProfile(p), true);
          }}
        >
          <div className="gp-title">{editing.game}</div>
          {fieldsFor(editing.game, supportedGames).map(({ field, label, placeholder }) => {
            const fid = `${id}-${field}`;
            const max = FIELD_MAX[field];
            const common = {
              id: fid,
              className: "field",
              value: editing[field],
              placeholder: placeholder ?? t(builtInPlaceholder(field)),
              onChange: (e: { target: { value: string } }) => set(field, clip(e.target.value, max)),
            };
            return (
              <label key={field} className="gp-field" htmlFor={fid}>
                {field === "notes" ? t("settings.profiles_notes") : (label ?? t(builtInLabel(field)))}
                {field === "notes" ? (
                  <>
                    <textarea rows={3} {...common} />
                    <span className="gp-count" aria-live="polite">
                      {charCount(editing.notes)}/{max}
                    </span>
                  </>
                ) : (
                  <input type="text" {...common} />
                )}
              </label>
            );
          })}
          {error !== null && <p className="error-line">{error}</p>}
          <div className="gp-buttons">
            <button type="button" className="btn-ghost" disabled={saving} onClick={closeEditor}>
              {t("history.cat_cancel")}
            </button>
            <button type="submit" className="btn-primary" disabled={saving}>
              {saving ? "…" : t("settings.profiles_save")}
            </button>
          </div>
        </form>
      </Dialog>
    );
  }

  return (
    <section className="settings-section game-profiles" aria-labelledby={`${id}-h`}>
      <div className="settings-row">
        <h3 className="settings-section-title" id={`${id}-h`}>
          {t("settings.profiles")}
        </h3>
        {offered.length > 0 && (
          <button type="button" className="btn-link gp-add" onClick={() => setPicking(true)}>
            {t("settings.profiles_add")}
          </button>
        )}
      </div>
      {profiles.length === 0 ? (
        <p className="gp-empty">{t("settings.profiles_empty")}</p>
      ) : (
        <ul className="gp-list">
          {profiles.map((p) => {
            const levelLabel = fieldsFor(p.game, supportedGames).find((f) => f.field === "level")?.label ?? t("settings.profiles_level");
            const summary = summaryOf(p, levelLabel);
            return (
              <li key={p.game} className="gp-row">
                <button
                  type="button"
                  className="gp-open"
                  onClick={() => {
                    setError(null);
                    setEditing(p);
                  }}
                >
                  <span className="gp-game">{p.game}</span>
                  {summary && <span className="gp-summary">{summary}</span>}
                </button>
                <IconButton
                  bare
                  className="gp-delete"
                  title={t("settings.profiles_delete")}
                  label={`${t("settings.profiles_delete")}: ${p.game}`}
                  icon="✕"
                  disabled={saving}
                  onClick={() => void change(() => deleteProfile(p.game), false)}
                />
              </li>
            );
          })}
        </ul>
      )}
      {error !== null && <p className="error-line">{error}</p>}
      {picking && (
        <Dialog label={t("settings.profiles_pick_game")} onOutside={() => setPicking(false)}>
          <div className="gp-title">{t("settings.profiles_pick_game")}</div>
          <div className="gp-picks">
            {offered.map((g) => (
              <button
                key={g.name}
                type="button"
                className="btn-ghost gp-pick"
                onClick={() => {
                  setPicking(false);
                  setError(null);
                  setEditing(emptyProfile(g.name));
                }}
              >
                {g.name}
              </button>
            ))}
          </div>
          <button type="button" className="btn-ghost" autoFocus onClick={() => setPicking(false)}>
            {t("history.cat_cancel")}
          </button>
        </Dialog>
      )}
      {editor}
    </section>
  );
}
