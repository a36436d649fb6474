// The HUD reader's row of the settings' app tab.
import { SwitchRow } from "../../core/controls";
import { useEngineAvailable } from "../engines";
import { useI18n } from "../foundation";

export function HudRow({ hudEnabled, onHudChange }: { hudEnabled: boolean; onHudChange: (on: boolean) => void }) {
  const { t } = useI18n();
  const available = useEngineAvailable("hud");
  return (
    <SwitchRow
      label={t("settings.hud")}
      checked={hudEnabled}
      onChange={onHudChange}
      description={!available ? t("engine.hud_unavailable") : hudEnabled ? t("settings.hud_desc") : undefined}
    />
  );
}
