// Which of the service's engines can work now (GET /health), so that voice input, read-aloud and the
// HUD reader say they are unavailable on this server instead of silently doing nothing.
import { useEffect, useState } from "react";
import type { ServiceAnswer } from "../core/gen/service";
import { ApiError, logWarn, serviceRequest } from "./foundation";

export type EngineName = "speech" | "hud" | "transcription";

type Health = ServiceAnswer<"GET /health">;

let asked: Promise<Health | null> | null = null;

/** The service's answer, asked once; a failed ask is asked again next time. */
function health(): Promise<Health | null> {
  if (!asked) {
    asked = serviceRequest("GET /health", "/health", undefined, false).catch((e) => {
      logWarn("engine states unknown:", e);
      asked = null;
      return null;
    });
  }
  return asked;
}

/** Forgets the answer (another server, or a test). */
export function forgetEngineStates(): void {
  asked = null;
}

/** False once the service has said the engine is unavailable; true while unknown. */
export async function engineAvailable(name: EngineName): Promise<boolean> {
  const h = await health();
  return h?.engines?.[name]?.state !== "unavailable";
}

/** The engine's availability for a view: true until the service says otherwise. */
export function useEngineAvailable(name: EngineName): boolean {
  const [available, setAvailable] = useState(true);
  useEffect(() => {
    let live = true;
    void engineAvailable(name).then((a) => live && setAvailable(a));
    return () => {
      live = false;
    };
  }, [name]);
  return available;
}

/** A refusal because the engine is absent on this server (not because it is busy for a moment). */
export function engineUnavailable(e: unknown): boolean {
  return e instanceof ApiError && e.status === 503 && (e.data as { unavailable?: unknown } | null)?.unavailable === true;
}
