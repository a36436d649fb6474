// Game context for the application root: catalogue, detection loop, detected game, the game a
// question is about, and the Discord status, with the reactions to a changed game.
import { useEffect, useMemo, useRef, useState } from "react";
import type { PreferenceStore } from "../core/prefs";
import type { GameInfo } from "../host";
import { cachedCatalogue, fetchCatalogue, supportedGamesOf, type GameRecord, type GamesRequest } from "./catalogue";
import { startDetectionLoop, type Detect } from "./detection";
import { buildDiscordClientId, discordActivity, DiscordPresence, type PresenceHost } from "./discord";

/** The game a question is about: the active history category's game, else the detected game's name. */
export function questionGame(activeCategoryGame: string | null | undefined, detectedName: string | null | undefined): string | null {
  return activeCategoryGame || detectedName || null;
}

export interface GameContextOptions {
  prefs: PreferenceStore;
  signedIn: boolean;
  /** The game of the selected history category, or null for "all". */
  activeCategoryGame: string | null;
  /** `playthroughProfiles` of the signed-in user record. */
  profiles: unknown;
  /** The detected game became none: the last heads-up-display reading is to be dropped. */
  onGameGone?: () => void;
  /** The detected game's slug changed while signed in: announce the name (or null) to friends. */
  onGameChange?: (name: string | null) => void;
  // Replaceable for tests.
  requestGames?: GamesRequest;
  detect?: Detect;
  discordClientId?: string;
  presenceHost?: PresenceHost;
}

export interface GameContext {
  catalogue: GameRecord[];
  supportedGames: GameRecord[];
  /** The last answer of the detection loop; kept after sign-out but shown only while signed in. */
  detectedGame: GameInfo | null;
  /** The name sent with questions: the active category's game, else the detected game's. */
  gameContext: string | null;
}

export function useGameContext(opts: GameContextOptions): GameContext {
  const { prefs, signedIn, activeCategoryGame, profiles } = opts;
  const [catalogue, setCatalogue] = useState<GameRecord[]>(() => cachedCatalogue(prefs));
  const [detectedGame, setDetectedGame] = useState<GameInfo | null>(null);
  const latest = useRef(opts);
  latest.current = opts;

  // Once per run, signed in or not.
  useEffect(() => {
    let live = true;
    void fetchCatalogue(prefs, latest.current.requestGames).then((list) => {
      if (live && list) setCatalogue(list);
    });
    return () => {
      live = false;
    };
  }, [prefs]);

  const loopOn = signedIn && catalogue.length > 0;
  useEffect(() => {
    if (!loopOn) return;
    return startDetectionLoop(catalogue, setDetectedGame, latest.current.detect);
  }, [loopOn, catalogue]);

  const lastSlug = useRef<string | null>(null);
  useEffect(() => {
    const slug = detectedGame?.slug ?? null;
    if (slug === lastSlug.current) return;
    const hadGame = lastSlug.current !== null;
    lastSlug.current = slug;
    if (slug === null && hadGame) latest.current.onGameGone?.();
    if (signedIn) latest.current.onGameChange?.(detectedGame?.name ?? null);
  }, [detectedGame, signedIn]);

  const presence = useRef<DiscordPresence | null>(null);
  useEffect(() => {
    if (!signedIn) return;
    presence.current ??= new DiscordPresence(
      latest.current.discordClientId ?? buildDiscordClientId(),
      latest.current.presenceHost,
    );
    void presence.current.update(discordActivity(questionGame(activeCategoryGame, detectedGame?.name), profiles));
  }, [signedIn, detectedGame, activeCategoryGame, profiles]);

  const supportedGames = useMemo(() => supportedGamesOf(catalogue), [catalogue]);
  const gameContext = questionGame(activeCategoryGame, signedIn ? detectedGame?.name : null);
  return { catalogue, supportedGames, detectedGame, gameContext };
}
