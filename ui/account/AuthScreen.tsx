// Sign-in and sign-up form shown whenever nobody is signed in.
import { useRef, useState, type FormEvent } from "react";
import { ApiError, errorMessage, signIn, signUp } from "../core/api";
import { useI18n } from "../core/i18n/react";
import type { UserRecord } from "../core/types";
import { useMounted } from "../core/useMounted";
import { DISPLAY_NAME_MAX, DISPLAY_NAME_MIN } from "./displayName";

type Mode = "login" | "signup";

export function AuthScreen({ onSuccess }: { onSuccess: (user: UserRecord) => void }) {
  const { t } = useI18n();
  const [mode, setMode] = useState<Mode>("login");
  const [displayName, setDisplayName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A ref, not state: a second press in the same frame must already see the flag.
  const busyRef = useRef(false);
  const mounted = useMounted();

  const signup = mode === "signup";
  const disabled = busy || email === "" || password === "" || (signup && displayName.trim().length < DISPLAY_NAME_MIN);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setError(null);
    setBusy(true);
    try {
      const user = signup
        ? await signUp(email.trim(), password, displayName.trim())
        : await signIn(email.trim(), password);
      onSuccess(user);
    } catch (err) {
      // On the sign-in form a 401 means the email or password is wrong, not an expired session.
      const wrong = !signup && err instanceof ApiError && err.status === 401;
      if (mounted.current) setError(wrong ? t("err.wrong_credentials") : errorMessage(err, t));
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  function switchMode() {
    setError(null);
    setMode(signup ? "login" : "signup");
  }

  return (
    <section className="screen auth" aria-labelledby="auth-title">
      <h1 id="auth-title" className="title">
        {t(signup ? "auth.create_account" : "auth.welcome_back")}
      </h1>
      <p className="subtitle">{t(signup ? "auth.signup_subtitle" : "auth.signin_subtitle")}</p>
      <form className="form" onSubmit={submit}>
        {signup && (
          <input
            className="field"
            type="text"
            name="displayName"
            autoComplete="nickname"
            placeholder={t("auth.display_name_placeholder")}
            aria-label={t("auth.display_name_placeholder")}
            required
            minLength={2}
            maxLength={DISPLAY_NAME_MAX}
            value={displayName}
            onChange={(e) => setDisplayName(e.target.value)}
          />
        )}
        <input
          className="field"
          type="email"
          name="email"
          autoComplete="email"
          autoFocus
          placeholder={t("auth.email_placeholder")}
          aria-label={t("auth.email_placeholder")}
          required
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <input
          className="field"
          type="password"
          name="password"
          autoComplete={signup ? "new-password" : "current-password"}
          placeholder={t("auth.password_placeholder")}
          aria-label={t("auth.password_placeholder")}
          required
          minLength={signup ? 8 : 1}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error && (
          <p className="error-line" role="alert">
            {error}
          </p>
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
