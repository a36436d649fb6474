// The mandatory update: replaces every view until the new version is installed.
import { useEffect, useState } from "react";
import { onProgress, type UpdateDescription, type UpdateProgress } from "../host/updater";
import { useI18n } from "../core/i18n/react";

export interface UpdateScreenProps {
  update: UpdateDescription;
  installing: boolean;
  onInstall: () => void;
}

export function UpdateScreen({ update, installing, onInstall }: UpdateScreenProps) {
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
      <p className="subtitle">{t("update.required")}</p>
      <button type="button" className="btn-primary" disabled={installing} onClick={onInstall}>
        {t(installing ? "update.installing" : "update.button")}
      </button>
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
