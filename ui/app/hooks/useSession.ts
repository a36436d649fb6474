// The session: the start-up check against /me, the signed-in user record and usage, sign-in and
// sign-out. A generation number, bumped on every entry and exit, lets late answers be dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, clearToken, endSession, fetchMe, sessionStore } from "../../core/api";
import { logDebug, logError } from "../../core/log";
import type { UsageRecord, UserRecord } from "../../core/types";
import { useMounted } from "../../core/useMounted";
import type { SignInState } from "../types";

/** Pauses between attempts of a start-up check that could not reach the service, in ms. */
export const CHECK_RETRY_DELAYS = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000];
export const checkRetryDelay = (attempt: number) =>
  CHECK_RETRY_DELAYS[Math.min(attempt, CHECK_RETRY_DELAYS.length - 1)];

/**
 * Only the service itself can end a session: a 401 means the token is no longer good. Anything else
 * (no connection, a time-out, a 5xx, an answer without a user) says nothing about the token.
 */
export const checkRejectsToken = (error: unknown) => error instanceof ApiError && error.status === 401;

/** A stored token that could not be checked yet: the sign-in screen shows it and offers a retry. */
export interface PendingCheck {
  /** An attempt is running now. */
  checking: boolean;
  retry: () => void;
}

export interface Session {
  signState: SignInState;
  /** Set while a stored token waits for the service to be reachable. */
  pendingCheck: PendingCheck | null;
  user: UserRecord | null;
  usage: UsageRecord | null;
  /** Reads the current user record from handlers registered once. */
  userRef: { readonly current: UserRecord | null };
  /** True while the generation taken earlier is still the current session. */
  isCurrent: (generation: number) => boolean;
  generation: () => number;
  onSignedIn: (user: UserRecord) => void;
  signOut: () => void;
  onUserUpdate: (patch: Partial<UserRecord>) => void;
  setUsage: (usage: UsageRecord | null) => void;
}

export function useSession(): Session {
  const [signState, setSignState] = useState<SignInState>("loading");
  const [user, setUser] = useState<UserRecord | null>(null);
  const [usage, setUsage] = useState<UsageRecord | null>(null);
  const userRef = useRef(user);
  userRef.current = user;
  const mounted = useMounted();
  const gen = useRef(0);
  const [waiting, setWaiting] = useState<{ checking: boolean } | null>(null);
  const retryNow = useRef<() => void>(() => undefined);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let attempt = 0;
    let running = false;
    const started = gen.current;
    const stale = () => cancelled || started !== gen.current;
    const check = async () => {
      if (running || stale()) return;
      running = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (attempt > 0) setWaiting({ checking: true });
      try {
        const token = await sessionStore().get();
        if (stale()) return;
        if (!token) {
          setWaiting(null);
          setSignState("unauth");
          return;
        }
        const me = await fetchMe();
        if (stale()) return;
        if (typeof me.user !== "object" || me.user === null) throw new Error("/me answered without a user");
        setWaiting(null);
        setUser(me.user);
        setUsage(me.usage);
        setSignState("auth");
      } catch (e) {
        if (stale()) return;
        logDebug("session check failed:", e);
        if (checkRejectsToken(e)) {
          await clearToken().catch((err) => logError("clear token failed:", err));
          if (stale()) return;
          setWaiting(null);
          setSignState("unauth");
          return;
        }
        // The token stays: the sign-in screen shows that the service is away and tries again.
        setWaiting({ checking: false });
        setSignState("unauth");
        timer = setTimeout(() => void check(), checkRetryDelay(attempt));
        attempt++;
      } finally {
        running = false;
      }
    };
    retryNow.current = () => void check();
    void check();
    return () => {
      cancelled = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  const onSignedIn = useCallback(
    (u: UserRecord) => {
      const mine = ++gen.current;
      setWaiting(null);
      setUser(u);
      setSignState("auth");
      fetchMe()
        .then((me) => {
          if (mounted.current && mine === gen.current) setUsage(me.usage);
        })
        .catch(() => undefined);
    },
    [mounted],
  );

  const signOut = useCallback(() => {
    gen.current++;
    setWaiting(null);
    endSession().catch((e) => logError("sign out failed:", e));
    setUser(null);
    setUsage(null);
    setSignState("unauth");
  }, []);

  const onUserUpdate = useCallback(
    (patch: Partial<UserRecord>) => setUser((u) => (u ? { ...u, ...patch } : u)),
    [],
  );
  const isCurrent = useCallback((g: number) => mounted.current && g === gen.current, [mounted]);
  const generation = useCallback(() => gen.current, []);
  const retry = useCallback(() => retryNow.current(), []);
  const pendingCheck = waiting ? { checking: waiting.checking, retry } : null;

  return { signState, pendingCheck, user, usage, userRef, isCurrent, generation, onSignedIn, signOut, onUserUpdate, setUsage };
}
