// Sign-in and sign-up form shown whenever nobody is signed in.
import { useRef, useState, type FormEvent } from "react";
import { ApiError, errorMessage, isUnreachable, signIn, signUp } from "../core/api";
import { useI18n } from "../core/i18n/react";
import type { UserRecord } from "../core/types";
import { useMounted } from "../core/useMounted";
import { DISPLAY_NAME_MAX, DISPLAY_NAME_MIN } from "./displayName";

type Mode = "login" | "signup";
type Field = "displayName" | "email" | "password";

export const SIGNUP_PASSWORD_MIN = 8;

/** The first field that breaks its limits, with the text that says so; null when the form may be sent. */
export function checkAuthForm(
  mode: Mode,
  f: { displayName: string; email: string; password: string },
): { field: Field; key: string; params?: Record<string, number> } | null {
  const name = f.displayName.trim();
  if (mode === "signup" && (name.length < DISPLAY_NAME_MIN || name.length > DISPLAY_NAME_MAX))
    return { field: "displayName", key: "auth.invalid_display_name", params: { min: DISPLAY_NAME_MIN, max: DISPLAY_NAME_MAX } };
  if (!/^[^\s@]+@[^\s@]+$/.test(f.email.trim())) return { field: "email", key: "auth.invalid_email" };
  const min = mode === "signup" ? SIGNUP_PASSWORD_MIN : 1;
  if (f.password.length < min) return { field: "password", key: "auth.password_too_short", params: { n: min } };
  return null;
}

/** A stored session waiting for the service to answer again; the root retries it by itself. */
export interface OfflineSession {
  checking: boolean;
  retry: () => void;
}

export function AuthScreen({
  onSuccess,
  offline = null,
  returning = true,
}: {
  onSuccess: (user: UserRecord) => void;
  offline?: OfflineSession | null;
  /** Whether the player has been here before; a new one is not welcomed back. */
  returning?: boolean;
}) {
  const { t } = useI18n();
  const [mode, setMode] = useState<Mode>("login");
  const [displayName, setDisplayName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [invalid, setInvalid] = useState<Field | null>(null);
  /** The last failure was the service being out of reach: the error line offers to try again. */
  const [unreachable, setUnreachable] = useState(false);
  const fields = { displayName: useRef<HTMLInputElement>(null), email: useRef<HTMLInputElement>(null), password: useRef<HTMLInputElement>(null) };
  // A ref, not state: a second press in the same frame must already see the flag.
  const busyRef = useRef(false);
  const mounted = useMounted();

  const signup = mode === "signup";
  const disabled = busy || email === "" || password === "" || (signup && displayName.trim().length < DISPLAY_NAME_MIN);

  /** Typing after an error: the error no longer describes what is in the form. */
  const edit = (set: (v: string) => void) => (v: string) => {
    set(v);
    setError(null);
    setInvalid(null);
    setUnreachable(false);
  };

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    if (busyRef.current || disabled) return;
    const bad = checkAuthForm(mode, { displayName, email, password });
    if (bad) {
      setError(t(bad.key, bad.params));
      setInvalid(bad.field);
      setUnreachable(false);
      fields[bad.field].current?.focus();
      return;
    }
    busyRef.current = true;
    setError(null);
    setInvalid(null);
    setUnreachable(false);
    setBusy(true);
    try {
      const user = signup
        ? await signUp(email.trim(), password, displayName.trim())
        : await signIn(email.trim(), password);
      onSuccess(user);
    } catch (err) {
      // On the sign-in form a 401 means the email or password is wrong, not an expired session.
      const wrong = !signup && err instanceof ApiError && err.status === 401;
      if (mounted.current) {
        setError(wrong ? t("err.wrong_credentials") : errorMessage(err, t));
        setUnreachable(isUnreachable(err));
      }
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  function switchMode() {
    setError(null);
    setInvalid(null);
    setUnreachable(false);
    setMode(signup ? "login" : "signup");
  }

  return (
    <section className="screen auth" aria-labelledby="auth-title">
      <h1 id="auth-title" className="title">
        {t(signup ? "auth.create_account" : returning ? "auth.welcome_back" : "auth.signin_title")}
      </h1>
      <p className="subtitle">{t(signup ? "auth.signup_subtitle" : "auth.signin_subtitle")}</p>
      {offline && (
        <div className="offline-line error-with-action" role="status">
          <span>{t("auth.offline")}</span>
          <button type="button" className="btn-ghost error-action" disabled={offline.checking} onClick={offline.retry}>
            {offline.checking ? "…" : t("auth.retry")}
          </button>
        </div>
      )}
      <form className="form" onSubmit={submit} noValidate>
        {signup && (
          <input
            ref={fields.displayName}
            className="field"
            type="text"
            name="displayName"
            autoComplete="nickname"
            placeholder={t("auth.display_name_placeholder")}
            aria-label={t("auth.display_name_placeholder")}
            aria-invalid={invalid === "displayName" || undefined}
            aria-describedby={invalid === "displayName" ? "auth-error" : undefined}
            required
            maxLength={DISPLAY_NAME_MAX}
            value={displayName}
            onChange={(e) => edit(setDisplayName)(e.target.value)}
          />
        )}
        <input
          ref={fields.email}
          className="field"
          type="email"
          name="email"
          autoComplete="email"
          autoFocus
          placeholder={t("auth.email_placeholder")}
          aria-label={t("auth.email_placeholder")}
          aria-invalid={invalid === "email" || undefined}
          aria-describedby={invalid === "email" ? "auth-error" : undefined}
          required
          value={email}
          onChange={(e) => edit(setEmail)(e.target.value)}
        />
        <input
          ref={fields.password}
          className="field"
          type="password"
          name="password"
          autoComplete={signup ? "new-password" : "current-password"}
          placeholder={t("auth.password_placeholder")}
          aria-label={t("auth.password_placeholder")}
          aria-invalid={invalid === "password" || undefined}
          aria-describedby={invalid === "password" ? "auth-error" : undefined}
          required
          value={password}
          onChange={(e) => edit(setPassword)(e.target.value)}
        />
        {error && (
          <div className="error-line error-with-action" role="alert" id="auth-error">
            <span>{error}</span>
            {unreachable ? (
              <button type="button" className="btn-ghost error-action" onClick={() => void submit()}>
                {t("auth.retry")}
              </button>
            ) : null}
          </div>
        )}
        <button type="submit" className="btn-primary" disabled={disabled}>
          {busy ? "…" : t(signup ? "auth.signup_button" : "auth.signin_button")}
        </button>
      </form>
      <button type="button" className="btn-link" onClick={switchMode}>
        {t(signup ? "auth.have_account" : "auth.no_account")}
      </button>
    </section>
  );
}
