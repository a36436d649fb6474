// The five answer levels of the current conversation, one radio group (one Tab stop, arrow keys);
// the spoiler-free persona locks two of them, and a locked level never stays selected.
import { useEffect, useRef, type KeyboardEvent } from "react";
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
  const group = useRef<HTMLDivElement>(null);
  const allowed = SPOILER_LEVELS.filter((v) => !isLockedLevel(v, persona));

  // The persona turned spoiler-free while a revealing level was current: fall back to a hint.
  const locked = isLockedLevel(level, persona);
  useEffect(() => {
    if (locked) onChange("hint");
  }, [locked, onChange]);
  const selected = locked ? "hint" : level;

  const onKeyDown = (e: KeyboardEvent) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    const edge = e.key === "Home" ? 0 : e.key === "End" ? allowed.length - 1 : null;
    if (step === undefined && edge === null) return;
    e.preventDefault();
    const at = allowed.indexOf(selected);
    const next = allowed[edge ?? (at + step! + allowed.length) % allowed.length];
    onChange(next);
    group.current?.querySelector<HTMLButtonElement>(`[data-level="${next}"]`)?.focus();
  };

  return (
    <div className="spoiler-bar-wrap">
      <div className="spoiler-bar" role="radiogroup" aria-label={t("spoiler.group")} ref={group} onKeyDown={onKeyDown}>
        {SPOILER_LEVELS.map((v) => {
          const off = isLockedLevel(v, persona);
          return (
            <button
              key={v}
              type="button"
              role="radio"
              className="spoiler-level"
              data-level={v}
              aria-checked={v === selected}
              tabIndex={v === selected ? 0 : -1}
              disabled={off}
              title={off ? t("spoiler.blind_locked") : t(`spoiler.${KEY[v]}.desc`)}
              onClick={() => onChange(v)}
            >
              {t(`spoiler.${KEY[v]}.label`)}
            </button>
          );
        })}
      </div>
      {blind ? <div className="spoiler-hint">{t("spoiler.blind_hint")}</div> : null}
    </div>
  );
}
