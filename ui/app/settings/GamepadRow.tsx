// "Controller": the quick-panel switch. When the host could not load the system's controller
// library, the row says so instead of its usual hint (the switch is then kept but does nothing).
import { useEffect, useState } from "react";
import { gamepadStatus } from "../../host";
import { useI18n } from "../../core/i18n/react";
import { useMounted } from "../../core/useMounted";
import { SwitchRow } from "../../core/controls";

export function GamepadRow({ checked, onChange }: { checked: boolean; onChange: (v: boolean) => void }) {
  const { t } = useI18n();
  const mounted = useMounted();
  const [missing, setMissing] = useState(false);

  useEffect(() => {
    // A host without the query (or a failed one) counts as supported: nothing to warn about.
    gamepadStatus().then(
      (s) => mounted.current && setMissing(s?.supported === false),
      () => undefined,
    );
  }, [mounted]);

  return (
    <SwitchRow
      label={t("settings.gamepad")}
      checked={checked}
      onChange={onChange}
      description={t(missing ? "settings.gamepad_missing" : "settings.gamepad_desc")}
    />
  );
}
