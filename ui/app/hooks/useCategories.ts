// The history's game categories: the pinned list (kept in the preferences) and the active one.
import { useCallback, useState } from "react";
import { withCategory, withoutCategory } from "../../assistant";
import { PREF, readPinnedCategories, type PreferenceStore } from "../../core/prefs";

export interface Categories {
  active: string | null;
  pinned: string[];
  setActive: (name: string | null) => void;
  add: (name: string) => void;
  remove: (name: string) => void;
}

export function useCategories(prefs: PreferenceStore): Categories {
  const [active, setActive] = useState<string | null>(null);
  const [pinned, setPinned] = useState<string[]>(() => readPinnedCategories(prefs));

  const change = useCallback(
    (edit: (list: string[]) => string[]) =>
      setPinned((list) => {
        const next = edit(list);
        prefs.set(PREF.pinnedCategories, JSON.stringify(next));
        return next;
      }),
    [prefs],
  );
  const add = useCallback(
    (name: string) => {
      change((l) => withCategory(l, name));
      setActive(name);
    },
    [change],
  );
  const remove = useCallback(
    (name: string) => {
      change((l) => withoutCategory(l, name));
      setActive((a) => (a === name ? null : a));
    },
    [change],
  );
  return { active, pinned, setActive, add, remove };
}
