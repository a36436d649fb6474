// Account actions of the signed-in player: display name, password, sign-out and deletion.
import { Fragment, useRef, useState, type FormEvent } from "react";
import { errorMessage } from "../core/api";
import { useI18n } from "../core/i18n/react";
import type { UserRecord } from "../core/types";
import { useMounted } from "../core/useMounted";
import { DISPLAY_NAME_MAX, DISPLAY_NAME_MIN } from "./displayName";
import { Field } from "./Field";
import { changeDisplayName, changePassword, deleteAccount } from "./accountApi";

export type AccountMode = "idle" | "displayName" | "password" | "delete";

export interface AccountSectionProps {
  user: UserRecord;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
  onLogout: () => void;
}

const PASSWORD_MIN = 8;

interface Fields {
  name: string;
  current: string;
  next: string;
  confirm: string;
  deletePassword: string;
}
const emptyFields: Fields = { name: "", current: "", next: "", confirm: "", deletePassword: "" };

export function AccountSection({ user, onUserUpdate, onLogout }: AccountSectionProps) {
  const { t } = useI18n();
  const [mode, setMode] = useState<AccountMode>("idle");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [f, setF] = useState<Fields>(emptyFields);
  // A second submit can arrive before the busy flag has redrawn the button.
  const busyRef = useRef(false);
  const alive = useMounted();

  const set = (k: keyof Fields) => (e: { target: { value: string } }) =>
    setF((cur) => ({ ...cur, [k]: e.target.value }));

  const reset = () => {
    setMode("idle");
    setError(null);
    setSuccess(null);
    setF(emptyFields);
  };

  /** Runs one service call with the busy flag; the failure text goes to the error line. */
  async function run(call: () => Promise<unknown>, done: () => void) {
    busyRef.current = true;
    setBusy(true);
    try {
      await call();
      if (alive.current) done();
    } catch (e) {
      if (alive.current) setError(errorMessage(e, t));
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  }

  const submitName = (e: FormEvent) => {
    e.preventDefault();
    if (busyRef.current) return;
    setError(null);
    setSuccess(null);
    const name = f.name.trim();
    if (name.length < DISPLAY_NAME_MIN) {
      setError(t("settings.display_name_too_short"));
      return;
    }
    void run(
      async () => {
        await changeDisplayName(name);
        // The service has the new name now; the root's record follows even if the panel closed.
        onUserUpdate({ displayName: name });
      },
      () => {
        setSuccess(t("settings.display_name_changed"));
        setMode("idle");
      },
    );
  };

  const submitPassword = (e: FormEvent) => {
    e.preventDefault();
    if (busyRef.current) return;
    setError(null);
    setSuccess(null);
    if (f.next !== f.confirm) {
      setError(t("settings.password_mismatch"));
      return;
    }
    void run(
      () => changePassword(f.current, f.next),
      () => {
        setSuccess(t("settings.password_changed"));
        setF((cur) => ({ ...cur, current: "", next: "", confirm: "" }));
        setMode("idle");
      },
    );
  };

  const submitDelete = (e: FormEvent) => {
    e.preventDefault();
    if (busyRef.current) return;
    setError(null);
    void run(
      async () => {
        await deleteAccount(f.deletePassword);
        onLogout();
      },
      () => undefined,
    );
  };

  const errorLine = error && (
    <p className="error-line" role="alert">
      {error}
    </p>
  );
  const buttons = (saveLabel: string, disabled: boolean, danger = false) => (
    <div className="account-buttons">
      <button type="submit" className={danger ? "btn-danger" : "btn-primary"} disabled={disabled}>
        {busy ? "…" : saveLabel}
      </button>
      <button type="button" className="btn-ghost" onClick={reset}>
        {t("settings.delete_cancel")}
      </button>
    </div>
  );

  if (mode === "displayName")
    return (
      <form className="account-form" onSubmit={submitName} data-mode="displayName">
        <Field
          type="text"
          label={t("settings.display_name")}
          placeholder={t("settings.display_name_placeholder")}
          value={f.name}
          onChange={set("name")}
          minLength={DISPLAY_NAME_MIN}
          maxLength={DISPLAY_NAME_MAX}
          autoFocus
        />
        {errorLine}
        {buttons(t("settings.display_name_save"), busy || f.name.trim().length < DISPLAY_NAME_MIN)}
      </form>
    );

  if (mode === "password")
    return (
      <form className="account-form" onSubmit={submitPassword} data-mode="password">
        <Field
          autoComplete="current-password"
          label={t("settings.current_password")}
          value={f.current}
          onChange={set("current")}
          autoFocus
        />
        {(["next", "confirm"] as const).map((k) => (
          <Field
            key={k}
            autoComplete="new-password"
            label={t(k === "next" ? "settings.new_password" : "settings.confirm_password")}
            value={f[k]}
            onChange={set(k)}
            minLength={PASSWORD_MIN}
          />
        ))}
        {errorLine}
        {buttons(t("settings.password_save"), busy || !f.current || !f.next || !f.confirm)}
      </form>
    );

  if (mode === "delete")
    return (
      <form className="account-form" onSubmit={submitDelete} data-mode="delete">
        <p className="account-warning">{t("settings.delete_warning")}</p>
        <Field
          autoComplete="current-password"
          label={t("settings.delete_password_prompt")}
          value={f.deletePassword}
          onChange={set("deletePassword")}
          autoFocus
        />
        {errorLine}
        {buttons(t("settings.delete_confirm"), busy || !f.deletePassword, true)}
      </form>
    );

  const actions: [string, () => void][] = [
    [
      t("settings.change_display_name"),
      () => {
        reset();
        setF({ ...emptyFields, name: user.displayName ?? "" });
        setMode("displayName");
      },
    ],
    [
      t("settings.change_password"),
      () => {
        reset();
        setMode("password");
      },
    ],
    [t("settings.signout"), onLogout],
    [
      t("settings.delete_account"),
      () => {
        reset();
        setMode("delete");
      },
    ],
  ];
  return (
    <div className="account-idle" data-mode="idle">
      {success && (
        <p className="success-line" role="status">
          {success}
        </p>
      )}
      <div className="account-actions">
        {actions.map(([label, action], i) => (
          <Fragment key={label}>
            {i > 0 && <span aria-hidden="true">·</span>}
            <button type="button" className={i === 3 ? "btn-link danger" : "btn-link"} onClick={action}>
              {label}
            </button>
          </Fragment>
        ))}
      </div>
    </div>
  );
}
