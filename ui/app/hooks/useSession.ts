// The session: the start-up check against /me, the signed-in user record and usage, sign-in and
// sign-out. A generation number, bumped on every entry and exit, lets late answers be dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { clearToken, fetchMe, sessionStore } from "../../core/api";
import { logDebug, logError } from "../../core/log";
import type { UsageRecord, UserRecord } from "../../core/types";
import { useMounted } from "../../core/useMounted";
import type { SignInState } from "../types";

export interface Session {
  signState: SignInState;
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

  useEffect(() => {
    let cancelled = false;
    const started = gen.current;
    const stale = () => cancelled || started !== gen.current;
    (async () => {
      try {
        const token = await sessionStore().get();
        if (stale()) return;
        if (!token) {
          setSignState("unauth");
          return;
        }
        const me = await fetchMe();
        if (stale()) return;
        if (typeof me.user !== "object" || me.user === null) throw new Error("/me answered without a user");
        setUser(me.user);
        setUsage(me.usage);
        setSignState("auth");
      } catch (e) {
        if (stale()) return;
        logDebug("session check failed:", e);
        await clearToken().catch((err) => logError("clear token failed:", err));
        if (!stale()) setSignState("unauth");
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  const onSignedIn = useCallback(
    (u: UserRecord) => {
      const mine = ++gen.current;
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
    clearToken().catch((e) => logError("sign out failed:", e));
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

  return { signState, user, usage, userRef, isCurrent, generation, onSignedIn, signOut, onUserUpdate, setUsage };
}
