// The bar across the top: product name, view buttons, hide button. Pressing on it drags the window.
import type { MouseEvent } from "react";
import { hostWindow } from "../host";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import type { ToggledView } from "./hooks/useViews";
import type { ViewName } from "./types";
import { IconButton } from "../core/IconButton";

export interface HeaderProps {
  showViewButtons: boolean;
  view: ViewName;
  badge: string | null;
  onToggleView: (view: ToggledView) => void;
  onHide: () => void;
}

function startDrag(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0) return;
  if ((e.target as HTMLElement).closest("button, a, input, select, textarea")) return;
  e.preventDefault();
  hostWindow.startDragging().catch((err) => logError("window drag failed:", err));
}

export function Header({ showViewButtons, view, badge, onToggleView, onHide }: HeaderProps) {
  const { t } = useI18n();
  return (
    <header className="header" onMouseDown={startDrag}>
      <span className="brand">Hinto</span>
      <nav className="header-actions">
        {showViewButtons && (
          <>
            <button
              type="button"
              className="btn-ghost header-text"
              aria-pressed={view === "history"}
              onClick={() => onToggleView("history")}
            >
              {t(view === "history" ? "header.back_chat" : "header.history")}
            </button>
            <IconButton
              // The count it shows is part of its name.
              label={badge ? `${t("header.friends")} ${badge}` : t("header.friends")}
              title={t("header.friends")}
              icon="👥"
              aria-pressed={view === "friends"}
              onClick={() => onToggleView("friends")}
            >
              {badge && (
                <span className="badge" data-testid="unread-badge">
                  {badge}
                </span>
              )}
            </IconButton>
            <IconButton
              label={t("header.settings_tooltip")}
              icon="⚙"
              aria-pressed={view === "settings"}
              onClick={() => onToggleView("settings")}
            />
          </>
        )}
        <IconButton label={t("header.hide_tooltip")} icon="×" onClick={onHide} />
      </nav>
    </header>
  );
}
