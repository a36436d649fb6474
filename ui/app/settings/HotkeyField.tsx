// A shortcut field: press it, then press the combination. While capturing, every key press in the
// client belongs to the field first and does nothing else.
import { useEffect, useId, useRef, useState } from "react";
import { useI18n } from "../../core/i18n/react";
import { captureStep, displayAccelerator } from "./hotkey";
import { IconButton } from "../../core/IconButton";

export interface HotkeyFieldProps {
  value: string;
  onChange: (accelerator: string) => void;
  defaultValue: string;
  /** Id of the element naming the field (its row label). */
  labelledBy?: string;
}

// Only one field captures at a time: starting a capture ends the other one.
let stopActive: (() => void) | null = null;

export function HotkeyField({ value, onChange, defaultValue, labelledBy }: HotkeyFieldProps) {
  const { t } = useI18n();
  const [capturing, setCapturing] = useState(false);
  const ownId = useId();
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  useEffect(() => {
    if (!capturing) return;
    const stop = () => setCapturing(false);
    stopActive?.();
    stopActive = stop;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = captureStep(e);
      if (step.kind === "cancel") stop();
      else if (step.kind === "combo") {
        stop();
        onChangeRef.current(step.accelerator);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (stopActive === stop) stopActive = null;
    };
  }, [capturing]);

  return (
    <span className="hotkey">
      <button
        type="button"
        className={capturing ? "hotkey-field capturing" : "hotkey-field"}
        aria-pressed={capturing}
        id={ownId}
        aria-labelledby={labelledBy ? `${labelledBy} ${ownId}` : undefined}
        onClick={() => setCapturing((c) => !c)}
      >
        {capturing ? t("settings.hotkey_press") : displayAccelerator(value, { ctrl: t("keys.ctrl"), shift: t("keys.shift"), alt: t("keys.alt") })}
      </button>
      {!capturing && value !== defaultValue && (
        <IconButton className="hotkey-reset" label={t("settings.hotkey_reset")} icon="↺" onClick={() => onChange(defaultValue)} />
      )}
    </span>
  );
}
