// The mandatory update: one check on every entry into the signed-in state, then install and restart.
// A system package's update is only announced; the player may dismiss it until the next sign-in.
import { useCallback, useEffect, useRef, useState } from "react";
import { restart, updater } from "../../host";
import type { UpdateDescription } from "../../host/updater";
import { logError } from "../../core/log";
import { useMounted } from "../../core/useMounted";

export interface PendingUpdate {
  pending: UpdateDescription | null;
  installing: boolean;
  install: () => Promise<void>;
  /** Lets the player go on: only for a copy the system's package manager updates. */
  dismiss: () => void;
}

export function useUpdate(signedIn: boolean): PendingUpdate {
  const [pending, setPending] = useState<UpdateDescription | null>(null);
  const [installing, setInstalling] = useState(false);
  const busy = useRef(false);
  const mounted = useMounted();

  useEffect(() => {
    if (!signedIn) return;
    updater
      .check()
      .then((u) => {
        if (mounted.current && u) setPending(u);
      })
      .catch((e) => logError("update check failed:", e));
  }, [signedIn, mounted]);

  const install = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setInstalling(true);
    try {
      await updater.downloadAndInstall();
      await restart();
    } catch (e) {
      logError("update install failed:", e);
      busy.current = false;
      if (mounted.current) setInstalling(false);
    }
  }, [mounted]);

  const dismiss = useCallback(() => setPending((u) => (u?.systemPackage ? null : u)), []);

  return { pending, installing, install, dismiss };
}
