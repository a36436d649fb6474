// The assistant's personality, stored with the account. Any choice but "custom" is saved at once;
// "custom" opens an editor for the player's own prompt.
import { useEffect, useId, useRef, useState } from "react";
import { apiRequest } from "../../core/api";
import { useI18n } from "../../core/i18n/react";
import { logError } from "../../core/log";
import type { UserRecord } from "../../core/types";

export const PERSONAS = ["default", "speedrun", "lore", "completionist", "blind", "tactical", "casual", "custom"] as const;
export const PROMPT_MAX = 500;
const SAVED_MARK_MS = 1500;

/** Keeps the first `max` characters (code points, so an emoji is never cut in half). */
export function clipPrompt(text: string, max = PROMPT_MAX): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join("") : text;
}

export interface PersonaPickerProps {
  user: UserRecord;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
}

export function PersonaPicker({ user, onUserUpdate }: PersonaPickerProps) {
  const { t } = useI18n();
  const id = useId();
  const persona = user.persona || "default";
  const savedPrompt = user.customPersonaPrompt ?? "";
  const [choice, setChoice] = useState(persona);
  const [prompt, setPrompt] = useState(savedPrompt);
  const [saving, setSaving] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    setChoice(persona);
    setPrompt(savedPrompt);
  }, [persona, savedPrompt]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  async function save(next: string, nextPrompt: string) {
    setSaving(true);
    try {
      await apiRequest("/me/persona", "POST", { persona: next, customPersonaPrompt: nextPrompt }, true);
      onUserUpdate({ persona: next, customPersonaPrompt: nextPrompt });
      setSavedMark(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSavedMark(false), SAVED_MARK_MS);
    } catch (e) {
      logError("persona save failed:", e);
    } finally {
      setSaving(false);
    }
  }

  const choose = (next: string) => {
    setChoice(next);
    if (next !== "custom") void save(next, "");
  };

  return (
    <div className="persona">
      <div className="settings-row">
        <label className="settings-label" htmlFor={`${id}-p`}>
          {t("settings.persona")}
        </label>
        <select
          id={`${id}-p`}
          className="field field-inline"
          value={choice}
          disabled={saving}
          onChange={(e) => choose(e.target.value)}
        >
          {PERSONAS.map((p) => (
            <option key={p} value={p}>
              {t(`persona.${p}`)}
            </option>
          ))}
        </select>
      </div>
      {choice !== "default" && <p className="settings-desc">{t(`persona.${choice}_desc`)}</p>}
      {choice === "custom" && (
        <div className="persona-editor">
          <textarea
            className="field"
            rows={3}
            aria-label={t("settings.persona_custom_prompt")}
            placeholder={t("settings.persona_custom_prompt")}
            value={prompt}
            onChange={(e) => setPrompt(clipPrompt(e.target.value))}
          />
          <div className="persona-editor-foot">
            <span className="persona-count" aria-live="polite">
              {[...prompt].length}/{PROMPT_MAX}
            </span>
            <button
              type="button"
              className="btn-primary"
              disabled={saving || prompt.trim() === ""}
              onClick={() => void save("custom", prompt)}
            >
              {saving ? "…" : savedMark ? "✓" : t("settings.persona_save")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
