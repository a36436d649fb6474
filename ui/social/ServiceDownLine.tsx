// Says that the service cannot be reached while the realtime channel is down and trying again, so
// the player learns it before asking anything.
import { useEffect, useState } from "react";
import { useI18n } from "../core/i18n/react";
import type { RealtimeChannel } from "./channel";

export function useChannelDown(channel: RealtimeChannel, signedIn: boolean): boolean {
  const [down, setDown] = useState(false);
  useEffect(() => {
    setDown(false);
    if (!signedIn) return;
    return channel.subscribe((m) => {
      if (m.type === "__ws_down") setDown(true);
      else if (m.type === "__ws_open") setDown(false);
    });
  }, [channel, signedIn]);
  return down;
}

export function ServiceDownLine({ channel, signedIn }: { channel: RealtimeChannel; signedIn: boolean }) {
  const { t } = useI18n();
  const down = useChannelDown(channel, signedIn);
  if (!down) return null;
  return (
    <p className="offline-line service-down" role="status" data-testid="service-down">
      {t("app.reconnecting")}
    </p>
  );
}
