// The "Playing:" line under the title bar: the detected game and, when read, its level and place.
import { useI18n } from "../core/i18n/react";
import type { GameInfo } from "../host";
import "./game.css";

export interface HudSummary {
  level?: string | number | null;
  location?: string | null;
}

const present = (v: unknown): v is string | number => (typeof v === "string" && v !== "") || typeof v === "number";

export function PlayingBar({ game, hud }: { game: GameInfo | null; hud?: HudSummary | null }) {
  const { t } = useI18n();
  if (!game) return null;
  const level = hud?.level;
  const location = hud?.location;
  return (
    <div className="playing-bar" role="status">
      <span className="playing-dot" aria-hidden="true" />
      <span className="playing-label">{t("common.playing")}</span>
      <span className="playing-name">{game.name}</span>
      {present(level) && <span className="playing-level">· Lv {level}</span>}
      {present(location) && (
        <span className="playing-location" title={String(location)}>
          · {location}
        </span>
      )}
    </div>
  );
}
