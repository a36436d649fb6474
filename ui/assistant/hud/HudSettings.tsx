// The HUD reader's row of the settings' app tab.
import { SwitchRow } from "../../core/controls";
import { useI18n } from "../foundation";

export function HudRow({ hudEnabled, onHudChange }: { hudEnabled: boolean; onHudChange: (on: boolean) => void }) {
  const { t } = useI18n();
  return (
    <SwitchRow
      label={t("settings.hud")}
      checked={hudEnabled}
      onChange={onHudChange}
      description={hudEnabled ? t("settings.hud_desc") : undefined}
    />
  );
}
