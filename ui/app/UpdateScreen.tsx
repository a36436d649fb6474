// The mandatory update: replaces every view until the new version is installed. A copy that the
// system's package manager installed is updated by it: the screen then only says so and lets the
// player go on.
import { useEffect, useState } from "react";
import { onProgress, type UpdateDescription, type UpdateProgress } from "../host/updater";
import { useI18n } from "../core/i18n/react";

export interface UpdateScreenProps {
  update: UpdateDescription;
  installing: boolean;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateScreen({ update, installing, onInstall, onDismiss }: UpdateScreenProps) {
  const { t } = useI18n();
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  useEffect(() => {
    if (!installing) {
      setProgress(null);
      return;
    }
    return onProgress((p) => setProgress(p));
  }, [installing]);
  const share = progress && progress.total > 0 ? Math.min(1, progress.received / progress.total) : null;
  return (
    <section className="screen update" aria-labelledby="update-title">
      <div className="update-mark" aria-hidden="true">
        ↻
      </div>
      <h1 id="update-title" className="title">
        {t("update.title")}
      </h1>
      <p className="update-version">v{update.version}</p>
      {update.notes && <p className="update-notes">{update.notes}</p>}
      {update.systemPackage ? (
        <>
          <p className="subtitle">{t("update.system_package")}</p>
          <button type="button" className="btn-primary" onClick={onDismiss}>
            {t("update.continue")}
          </button>
        </>
      ) : (
        <>
          <p className="subtitle">{t("update.required")}</p>
          <button type="button" className="btn-primary" disabled={installing} onClick={onInstall}>
            {t(installing ? "update.installing" : "update.button")}
          </button>
        </>
      )}
      {installing && (
        <progress
          className="update-progress"
          aria-label={t("update.installing")}
          max={1}
          value={share ?? undefined}
        />
      )}
    </section>
  );
}
