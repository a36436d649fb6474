// "Request a game" in the System tab: a name, an optional Steam link or id, and the answer.
import { useRef, useState } from "react";
import { ApiError, errorMessage } from "../core/api";
import { useI18n } from "../core/i18n/react";
import { useMounted } from "../core/useMounted";
import { NAME_MAX, requestGame, STEAM_FIELD_MAX, steamFieldValid } from "./gameRequest";
import "./library.css";

type Status = "none" | "sending" | "sent" | "already" | "failed";

export function GameRequestForm() {
  const { t, lang } = useI18n();
  const mounted = useMounted();
  const [name, setName] = useState("");
  const [steam, setSteam] = useState("");
  const [status, setStatus] = useState<Status>("none");
  const [count, setCount] = useState<number | null>(null);
  const [error, setError] = useState("");
  const sending = useRef(false);

  async function submit() {
    const trimmed = name.trim();
    if (sending.current) return;
    // A refused submit never leaves the last request's answer standing.
    if (trimmed === "" || !steamFieldValid(steam)) {
      setError(t(trimmed === "" ? "gamereq.name_missing" : "gamereq.steam_invalid"));
      setStatus("failed");
      return;
    }
    sending.current = true;
    setStatus("sending");
    setError("");
    try {
      const a = await requestGame(trimmed, steam, lang);
      if (!mounted.current) return;
      setCount(a.count);
      setStatus(a.duplicate ? "already" : "sent");
      setName("");
      setSteam("");
    } catch (e) {
      if (!mounted.current) return;
      setError(e instanceof ApiError && e.status === 429 ? t("gamereq.rate_limit") : errorMessage(e, t));
      setStatus("failed");
    } finally {
      sending.current = false;
    }
  }

  const done = status === "sent" || status === "already";
  return (
    <form
      className="gr-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <input
        className="field"
        value={name}
        maxLength={NAME_MAX}
        placeholder={t("gamereq.name_placeholder")}
        aria-label={t("gamereq.name_placeholder")}
        onChange={(e) => {
          setName(e.target.value);
          if (status !== "sending") setStatus("none");
        }}
      />
      <div className="gr-row">
        <input
          className="field"
          value={steam}
          maxLength={STEAM_FIELD_MAX}
          placeholder={t("gamereq.appid_placeholder")}
          aria-label={t("gamereq.appid_placeholder")}
          aria-invalid={!steamFieldValid(steam)}
          onChange={(e) => {
            setSteam(e.target.value);
            // The shown answer was for the last request; a new one is being written.
            if (status !== "sending") setStatus("none");
          }}
        />
        <button type="submit" className="btn-primary" disabled={status === "sending" || name.trim() === ""}>
          {status === "sending" ? "…" : t("gamereq.submit")}
        </button>
      </div>
      {done && (
        <p className="success-line" role="status">
          {t(status === "already" ? "gamereq.already" : "gamereq.thanks")}
          {count !== null && count > 1 ? ` ${t("gamereq.count", { n: count })}` : ""}
        </p>
      )}
      {status === "failed" && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <p className="gr-hint">{t("gamereq.hint")}</p>
    </form>
  );
}
