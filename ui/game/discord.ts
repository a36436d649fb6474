// The player's Discord status: which texts, and the link opened on first use.
import { logDebug } from "../core/log";
import { rpcInit, rpcSet } from "../host";

export const JUST_STARTED = "Just started";
export const BROWSING = "Browsing AI chat";
const SEPARATOR = " · ";

export interface DiscordActivity {
  details: string;
  stateText: string | null;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** Class, level and difficulty of the player's profile for `game`, non-empty ones joined. */
export function stateTextFor(profiles: unknown, game: string): string {
  const list = Array.isArray(profiles) ? profiles : [];
  const profile = list.find((p) => typeof p === "object" && p !== null && (p as { game?: unknown }).game === game) as
    | Record<string, unknown>
    | undefined;
  const parts = profile ? [profile.className, profile.level, profile.difficulty].map(text).filter((s) => s !== "") : [];
  return parts.length ? parts.join(SEPARATOR) : JUST_STARTED;
}

/** The status for the game shown (the active category's, else the detected one's), or none. */
export function discordActivity(game: string | null | undefined, profiles: unknown): DiscordActivity {
  if (!game) return { details: BROWSING, stateText: null };
  return { details: game, stateText: stateTextFor(profiles, game) };
}

/**
 * Placeholder until the maker's Discord application exists: Discord refuses it, which the link
 * treats like Discord not running. Builds set VITE_HINTO_DISCORD_CLIENT_ID to the real id.
 */
export const PLACEHOLDER_DISCORD_CLIENT_ID = "0000000000000000000";

/** The build's Discord application id (client build setting VITE_HINTO_DISCORD_CLIENT_ID). */
export function buildDiscordClientId(): string {
  const id: unknown = import.meta.env.VITE_HINTO_DISCORD_CLIENT_ID;
  return typeof id === "string" && id.trim() !== "" ? id.trim() : PLACEHOLDER_DISCORD_CLIENT_ID;
}

export interface PresenceHost {
  rpcInit: (clientId: string) => Promise<unknown>;
  rpcSet: (details: string | null, stateText: string | null) => Promise<unknown>;
}

/**
 * Sends status updates in order. The link is opened on the first update; a failed open is noted
 * and tried again at the next update, without sending that status. Failures never reach the player.
 */
export class DiscordPresence {
  private linked = false;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly clientId: string,
    private readonly host: PresenceHost = { rpcInit, rpcSet },
  ) {}

  update(activity: DiscordActivity): Promise<void> {
    this.queue = this.queue.then(() => this.send(activity));
    return this.queue;
  }

  private async send(activity: DiscordActivity): Promise<void> {
    if (!this.linked) {
      if (!this.clientId) {
        logDebug("Discord RPC init skipped:", "no Discord application id in this build");
        return;
      }
      try {
        await this.host.rpcInit(this.clientId);
        this.linked = true;
      } catch (e) {
        logDebug("Discord RPC init skipped:", e);
        return;
      }
    }
    try {
      await this.host.rpcSet(activity.details, activity.stateText);
    } catch (e) {
      logDebug("Discord RPC set failed:", e);
    }
  }
}
