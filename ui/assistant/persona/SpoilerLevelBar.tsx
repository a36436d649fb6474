// The five answer levels of the current conversation; the spoiler-free persona locks two of them.
import type { SpoilerLevel } from "../chat/types";
import { useI18n } from "../foundation";
import { isLockedLevel, SPOILER_LEVELS } from "../chat/state";

const KEY: Record<SpoilerLevel, string> = {
  hint: "hint",
  walkthrough: "walk",
  spoilers: "spoiler",
  video: "video",
  recommend: "recommend",
};

export interface SpoilerLevelBarProps {
  level: SpoilerLevel;
  persona: string | null | undefined;
  onChange: (level: SpoilerLevel) => void;
}

export function SpoilerLevelBar({ level, persona, onChange }: SpoilerLevelBarProps) {
  const { t } = useI18n();
  const blind = persona === "blind";
  return (
    <div className="spoiler-bar-wrap">
      <div className="spoiler-bar" role="group">
        {SPOILER_LEVELS.map((v) => {
          const locked = isLockedLevel(v, persona);
          return (
            <button
              key={v}
              type="button"
              className="spoiler-level"
              data-level={v}
              aria-pressed={v === level}
              disabled={locked}
              title={locked ? t("spoiler.blind_locked") : t(`spoiler.${KEY[v]}.desc`)}
              onClick={() => onChange(v)}
            >
              {t(`spoiler.${KEY[v]}.label`).toLocaleUpperCase()}
            </button>
          );
        })}
      </div>
      {blind ? <div className="spoiler-hint">{t("spoiler.blind_hint")}</div> : null}
    </div>
  );
}
