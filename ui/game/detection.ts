// The detection loop: asks the host which catalogue game runs, at once and then every 10 s.
import { logError } from "../core/log";
import { detectGame, type GameInfo } from "../host";
import type { GameRecord } from "./catalogue";

export const DETECT_INTERVAL_MS = 10_000;

/**
 * The records the host can match. The host refuses the whole call when one record lacks a string
 * `exe`, `name` or `slug`, so one malformed record would otherwise hide every game.
 */
export function detectableRecords(catalogue: readonly GameRecord[]): GameRecord[] {
  return catalogue.filter((g) => typeof g.exe === "string" && typeof g.name === "string" && typeof g.slug === "string");
}

export type Detect = (games: GameInfo[]) => Promise<GameInfo | null>;

/**
 * Polls at once, then every DETECT_INTERVAL_MS; each answer (null when the command fails) goes to
 * `onAnswer` as it arrives. Polls may overlap. Returns the stop function: after it, answers still
 * under way are dropped.
 */
export function startDetectionLoop(
  catalogue: readonly GameRecord[],
  onAnswer: (game: GameInfo | null) => void,
  detect: Detect = detectGame,
): () => void {
  let stopped = false;
  const games = detectableRecords(catalogue);
  const poll = () => {
    detect(games).then(
      (game) => {
        if (!stopped) onAnswer(game ?? null);
      },
      (e) => {
        if (stopped) return;
        logError("detect_game failed:", e);
        onAnswer(null);
      },
    );
  };
  poll();
  const timer = setInterval(poll, DETECT_INTERVAL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
