// The bar across the top: product name, view buttons, hide button. Pressing on it drags the window.
import type { MouseEvent } from "react";
import { hostWindow } from "../host";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import type { ToggledView } from "./hooks/useViews";
import type { ViewName } from "./types";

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
            <button
              type="button"
              className="btn-icon"
              title={t("header.friends")}
              aria-label={t("header.friends")}
              aria-pressed={view === "friends"}
              onClick={() => onToggleView("friends")}
            >
              <span aria-hidden="true">👥</span>
              {badge && (
                <span className="badge" data-testid="unread-badge">
                  {badge}
                </span>
              )}
            </button>
            <button
              type="button"
              className="btn-icon"
              title={t("header.settings_tooltip")}
              aria-label={t("header.settings_tooltip")}
              aria-pressed={view === "settings"}
              onClick={() => onToggleView("settings")}
            >
              <span aria-hidden="true">⚙</span>
            </button>
          </>
        )}
        <button
          type="button"
          className="btn-icon"
          title={t("header.hide_tooltip")}
          aria-label={t("header.hide_tooltip")}
          onClick={onHide}
        >
          <span aria-hidden="true">×</span>
        </button>
      </nav>
    </header>
  );
}
