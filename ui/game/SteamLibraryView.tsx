// The `library` view: the supported games found in the local Steam install or a Steam account.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { PREF, type PreferenceStore } from "../core/prefs";
import { useMounted } from "../core/useMounted";
import type { GameRecord } from "./catalogue";
import { accountScanError, coverUrls, localScanError, scanAccount, scanLocal } from "./steamLibrary";
import "./library.css";

export interface SteamLibraryViewProps {
  prefs: PreferenceStore;
  supportedGames: readonly GameRecord[];
  onBack: () => void;
  /** Opens what the player has about a game (its history). */
  onOpenGame: (game: GameRecord) => void;
}

type Mode = "none" | "local" | "account";

function readAccount(prefs: PreferenceStore): string {
  try {
    return prefs.get(PREF.steamId) ?? "";
  } catch {
    return "";
  }
}

/** A cover that falls back through the five store images, then to the game's initial (the name is under it). */
function Cover({ game }: { game: GameRecord }) {
  const urls = coverUrls(game.steamAppId as string | number);
  const [i, setI] = useState(0);
  return (
    <div className="lib-cover" aria-hidden="true">
      {i < urls.length ? (
        <img
          key={i}
          src={urls[i]}
          alt=""
          loading="lazy"
          referrerPolicy="no-referrer"
          onError={() => setI((n) => n + 1)}
        />
      ) : (
        <span className="lib-cover-name">{game.name.trim().charAt(0).toUpperCase()}</span>
      )}
    </div>
  );
}

export function SteamLibraryView({ prefs, supportedGames, onBack, onOpenGame }: SteamLibraryViewProps) {
  const { t } = useI18n();
  const mounted = useMounted();
  const [mode, setMode] = useState<Mode>("none");
  const [result, setResult] = useState<GameRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [account, setAccount] = useState(() => readAccount(prefs));
  // The guard reads this ref, so a second press in the same frame is ignored too.
  const running = useRef(false);
  const games = useRef(supportedGames);
  games.current = supportedGames;
  useEffect(() => () => void (running.current = false), []);

  async function run(which: Exclude<Mode, "none">, scan: () => Promise<GameRecord[]>, failText: (e: unknown) => string) {
    running.current = true;
    setMode(which);
    setError(null);
    try {
      const found = await scan();
      if (mounted.current) setResult(found);
    } catch (e) {
      if (mounted.current) setError(failText(e));
    } finally {
      running.current = false;
      if (mounted.current) setMode("none");
    }
  }

  const scanInstalled = () => {
    if (running.current) return;
    void run("local", () => scanLocal(games.current), (e) => localScanError(e, t));
  };

  const scanMyAccount = () => {
    const text = account.trim();
    if (running.current || text === "") return;
    try {
      prefs.set(PREF.steamId, text);
    } catch {
      // Only the field's next start value is lost.
    }
    void run("account", () => scanAccount(text, games.current), (e) => accountScanError(e, t));
  };

  const busy = mode !== "none";
  return (
    <section className="view library" data-view="library" aria-label={t("settings.steam_library")}>
      <button type="button" className="btn-link lib-back" onClick={onBack}>
        {t("library.back")}
      </button>
      <button type="button" className="btn-primary lib-scan-local" disabled={busy} onClick={scanInstalled}>
        {t(mode === "local" ? "settings.steam_scanning" : "settings.steam_scan_local")} →
      </button>
      <form
        className="lib-account"
        onSubmit={(e) => {
          e.preventDefault();
          scanMyAccount();
        }}
      >
        <input
          className="field"
          value={account}
          placeholder={t("settings.steam_id_placeholder")}
          aria-label={t("settings.steam_id_placeholder")}
          onChange={(e) => setAccount(e.target.value)}
        />
        <button type="submit" className="btn-primary lib-scan-account" disabled={busy || account.trim() === ""}>
          {mode === "account" ? "…" : t("settings.steam_scan_account")}
        </button>
      </form>
      <p className="lib-help">{t("settings.steam_id_help")}</p>
      {error !== null && (
        <p className="error-line lib-error" role="alert">
          {error}
        </p>
      )}
      {result !== null && error === null && (
        <p className="success-line lib-found" role="status">
          {result.length > 0 ? t("settings.steam_found", { n: result.length }) : t("settings.steam_none")}
        </p>
      )}
      {result === null ? (
        <p className="lib-empty">{t("library.empty")}</p>
      ) : (
        <ul className="lib-grid">
          {result.map((g) => (
            <li key={g.slug}>
              <button
                type="button"
                className="lib-card"
                title={t("library.open_game", { name: g.name })}
                onClick={() => onOpenGame(g)}
              >
                <Cover game={g} />
                <span className="lib-name">{g.name}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
