// The onboarding tour: shown until completed; the settings can replay it.
import { useCallback, useState } from "react";
import { PREF, readOnboardingCompleted, type PreferenceStore } from "../../core/prefs";

export function useTour(prefs: PreferenceStore) {
  const [showing, setShowing] = useState(() => !readOnboardingCompleted(prefs));
  // A player who meets the tour at start is new here: the sign-in screen does not welcome them back.
  const [newPlayer, setNewPlayer] = useState(showing);
  const signedIn = useCallback(() => setNewPlayer(false), []);
  const finish = useCallback(() => {
    prefs.set(PREF.onboardingCompleted, "true");
    setShowing(false);
  }, [prefs]);
  const replay = useCallback(() => {
    prefs.remove(PREF.onboardingCompleted);
    setShowing(true);
  }, [prefs]);
  return { showing, finish, replay, newPlayer, signedIn };
}
