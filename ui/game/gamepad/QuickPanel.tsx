// The gamepad quick panel: six entries over the whole window, the highlighted one marked.
import { useEffect, useRef, type KeyboardEvent } from "react";
import { useI18n } from "../../core/i18n/react";
import { movedIndex, PANEL_ITEMS } from "./panel";
import "./gamepad.css";

export interface QuickPanelProps {
  index: number;
  onHighlight: (index: number) => void;
  onSelect: (index: number) => void;
  onBack: () => void;
}

/** Ⓐ and Ⓑ drawn as circled letters: common desktop fonts have no glyph for them. */
const PadKey = ({ letter }: { letter: string }) => <kbd className="pad-key">{letter}</kbd>;

export function QuickPanel({ index, onHighlight, onSelect, onBack }: QuickPanelProps) {
  const { t } = useI18n();
  const list = useRef<HTMLUListElement>(null);

  // Keyboard too: the arrows, Enter and Escape work as the D-pad, A and B do. When the panel goes,
  // the keys go back to where the player types: the field that had them, else the view's own field.
  useEffect(() => {
    const before = document.activeElement;
    list.current?.focus();
    return () => {
      const typing = before instanceof HTMLInputElement || before instanceof HTMLTextAreaElement ? before : null;
      const target = typing?.isConnected && !typing.disabled ? typing : document.querySelector<HTMLElement>("main [data-autofocus]");
      target?.focus({ preventScroll: true });
    };
  }, []);
  const onKey = (e: KeyboardEvent) => {
    const dir = { ArrowUp: "up", ArrowDown: "down" }[e.key];
    if (dir) onHighlight(movedIndex(index, dir));
    else if (e.key === "Enter" || e.key === " ") onSelect(index);
    else if (e.key === "Escape") onBack();
    else return;
    e.preventDefault();
  };

  return (
    <div className="gamepad-panel" role="dialog" aria-modal="true" aria-labelledby="gamepad-title">
      <div className="gamepad-title" id="gamepad-title">
        <span aria-hidden="true">🎮</span> {t("gamepad.title")}
      </div>
      <ul
        className="gamepad-items"
        role="listbox"
        aria-labelledby="gamepad-title"
        aria-activedescendant={`gamepad-item-${PANEL_ITEMS[index].id}`}
        tabIndex={0}
        ref={list}
        onKeyDown={onKey}
      >
        {PANEL_ITEMS.map((item, i) => (
          <li
            key={item.id}
            id={`gamepad-item-${item.id}`}
            role="option"
            aria-selected={i === index}
            data-item={item.id}
            className={i === index ? "gamepad-item selected" : "gamepad-item"}
            onMouseEnter={() => onHighlight(i)}
            onClick={() => onSelect(i)}
          >
            <span className="gamepad-icon" aria-hidden="true">
              {item.icon}
            </span>
            <span className="gamepad-label">{t(`gamepad.item.${item.id}`)}</span>
          </li>
        ))}
      </ul>
      <div className="gamepad-hints">
        <span>{t("gamepad.hint_nav")}</span>
        <span>
          <PadKey letter="A" /> {t("gamepad.hint_select")}
        </span>
        <span>
          <PadKey letter="B" /> {t("gamepad.hint_back")}
        </span>
      </div>
    </div>
  );
}
