// "Launch on startup": the host's start-with-system entry, asked for each time the panel opens.
import { useEffect, useRef, useState } from "react";
import { autostartDisable, autostartEnable, autostartIsEnabled } from "../../host";
import { useI18n } from "../../core/i18n/react";
import { logError } from "../../core/log";
import { useMounted } from "../../core/useMounted";
import { SwitchRow } from "../../core/controls";

export function AutostartRow() {
  const { t } = useI18n();
  const mounted = useMounted();
  // null until the host answers; a failed query counts as off.
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  useEffect(() => {
    autostartIsEnabled().then(
      (v) => mounted.current && setOn(v === true),
      () => mounted.current && setOn(false),
    );
  }, [mounted]);

  const toggle = async () => {
    if (busyRef.current || on === null) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await (on ? autostartDisable() : autostartEnable());
      if (mounted.current) setOn(!on);
    } catch (e) {
      logError("autostart toggle failed:", e);
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  return <SwitchRow label={t("settings.autostart")} checked={on === true} disabled={on === null || busy} onChange={() => void toggle()} />;
}
