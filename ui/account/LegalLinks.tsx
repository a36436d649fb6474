// Links to the service's legal pages, opened in the system's default browser.
import { openUrl } from "../host";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { legalUrl, type LegalPage } from "./accountApi";

export function LegalLinks() {
  const { t } = useI18n();
  const open = (page: LegalPage) => {
    openUrl(legalUrl(page)).catch((e) => logError("open legal page failed:", e));
  };
  return (
    <div className="legal-links">
      <button type="button" className="btn-link" onClick={() => open("privacy")}>
        {t("settings.privacy")}
      </button>
      <span aria-hidden="true">·</span>
      <button type="button" className="btn-link" onClick={() => open("terms")}>
        {t("settings.terms")}
      </button>
    </div>
  );
}
