// The composer both conversation views share: screenshot button, text field, pending picture, send.
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { captureScreen } from "../host";
import { IconButton } from "../core/IconButton";

export const MAX_MESSAGE_CHARS = 2000;

export type Annotate = (image: string, done: (result: string | null) => void) => ReactNode;

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  image: string | null;
  onImage: (image: string | null) => void;
  sending: boolean;
  onSend: () => void;
  onLeave: () => void;
  annotate: Annotate;
  screenshotFailure: string;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => boolean;
  /** Suggestions shown for the field (mentions): the list's id and the pointed-at option's id. */
  suggestions?: { list: string; active: string };
}

export function Composer(p: ComposerProps) {
  const { t } = useI18n();
  const [capturing, setCapturing] = useState(false);
  const [shot, setShot] = useState<string | null>(null);
  const busy = useRef(false);

  const screenshot = async () => {
    if (busy.current || p.sending) return;
    busy.current = true;
    setCapturing(true);
    try {
      setShot(await captureScreen());
    } catch (e) {
      logError(p.screenshotFailure, e);
    } finally {
      busy.current = false;
      setCapturing(false);
    }
  };

  return (
    <>
      {p.image && (
        <div className="pending-image">
          <img src={p.image} alt="" />
          <IconButton small label={t("common.close")} icon="✕" onClick={() => p.onImage(null)} />
        </div>
      )}
      <div className="composer">
        <IconButton
          label={t("chat.screenshot_tooltip")}
          icon="📷"
          disabled={capturing || p.sending}
          onClick={() => void screenshot()}
        />
        <input
          className="field"
          value={p.text}
          maxLength={MAX_MESSAGE_CHARS}
          placeholder={t("dm.placeholder")}
          aria-label={t("dm.placeholder")}
          autoFocus
          {...(p.suggestions
            ? {
                role: "combobox",
                "aria-autocomplete": "list" as const,
                "aria-expanded": true,
                "aria-controls": p.suggestions.list,
                "aria-activedescendant": p.suggestions.active,
              }
            : {})}
          onChange={(e) => p.onText(e.target.value)}
          onKeyDown={(e) => {
            if (p.onKeyDown?.(e)) return;
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              p.onSend();
            } else if (e.key === "Escape") {
              e.preventDefault();
              p.onLeave();
            }
          }}
        />
        <button type="button" className="btn-primary" disabled={p.sending || (!p.text.trim() && !p.image)} onClick={p.onSend}>
          {t("dm.send")}
        </button>
      </div>
      {shot &&
        p.annotate(shot, (result) => {
          setShot(null);
          if (result) p.onImage(result);
        })}
    </>
  );
}
