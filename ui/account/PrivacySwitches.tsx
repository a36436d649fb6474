// Invisible mode and hidden game status. The switches show the account's values, never a pending
// one: they move only after the service accepted the change.
import { useRef, useState } from "react";
import { useI18n } from "../core/i18n/react";
import { logError } from "../core/log";
import { SwitchRow } from "../core/controls";
import type { UserRecord } from "../core/types";
import { setPrivacy, type PrivacyField } from "./accountApi";

export interface PrivacySwitchesProps {
  user: UserRecord;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
}

export function PrivacySwitches({ user, onUserUpdate }: PrivacySwitchesProps) {
  const { t } = useI18n();
  const hidePresence = user.hidePresence === true;
  const hideGame = user.hideGame === true;
  // The record as last drawn, so a press computes its value from what the player sees.
  const shown = useRef({ hidePresence, hideGame });
  shown.current = { hidePresence, hideGame };

  // One request per switch at a time: a second press while it runs is ignored.
  const busyRef = useRef<Record<PrivacyField, boolean>>({ hidePresence: false, hideGame: false });
  const [busy, setBusy] = useState<Record<PrivacyField, boolean>>({ hidePresence: false, hideGame: false });
  const mark = (field: PrivacyField, on: boolean) => {
    busyRef.current[field] = on;
    setBusy((b) => ({ ...b, [field]: on }));
  };

  const toggle = (field: PrivacyField) => {
    if (busyRef.current[field]) return;
    const value = !shown.current[field];
    mark(field, true);
    setPrivacy(field, value)
      .then(
        () => onUserUpdate({ [field]: value }),
        (e) => logError("privacy update failed:", e),
      )
      .finally(() => mark(field, false));
  };

  return (
    <>
      <SwitchRow
        label={t("settings.invisible")}
        checked={hidePresence}
        busy={busy.hidePresence}
        onChange={() => toggle("hidePresence")}
        description={t("settings.invisible_desc")}
      />
      <SwitchRow
        label={t("settings.hide_game")}
        checked={hideGame}
        disabled={hidePresence}
        busy={busy.hideGame}
        onChange={() => toggle("hideGame")}
        description={t("settings.hide_game_desc")}
      />
    </>
  );
}
