// The root's HUD reading: taken only when a question asks for it, cleared when the reader is
// switched off or the detected game goes away.
import { useCallback, useEffect, useRef, useState } from "react";
import { captureScreenSilent } from "../../host";
import { scanHudNow, type HudReading } from "./reading";

export type HudState = ReturnType<typeof useHudReading>;

export function useHudReading(hudEnabled: boolean, detectedGame: string | null) {
  const [hud, setHud] = useState<HudReading | null>(null);
  const now = useRef({ hudEnabled, detectedGame, hud });
  now.current = { hudEnabled, detectedGame, hud };

  useEffect(() => {
    if (!hudEnabled) setHud(null);
  }, [hudEnabled]);
  // Another game keeps the reading (the next one overwrites it name by name); no game clears it.
  useEffect(() => {
    if (!detectedGame) setHud(null);
  }, [detectedGame]);

  const scan = useCallback(
    () =>
      scanHudNow({
        enabled: () => now.current.hudEnabled,
        detectedGame: () => now.current.detectedGame,
        current: () => now.current.hud,
        set: (h) => {
          // A reading that arrives after the reader was switched off or the game went away is dropped.
          if (!now.current.hudEnabled || !now.current.detectedGame) return;
          now.current.hud = h;
          setHud(h);
        },
        capture: captureScreenSilent,
      }),
    [],
  );
  return { hud, scanHudNow: scan };
}
