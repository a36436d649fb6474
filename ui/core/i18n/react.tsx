// React access to the Localizer: every component that reads texts redraws when the language changes.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { Localizer, Translate, LanguageCode, LanguageEntry } from "./localizer";

const LocalizerContext = createContext<Localizer | null>(null);

export function LocalizerProvider({ localizer, children }: { localizer: Localizer; children: ReactNode }) {
  return <LocalizerContext.Provider value={localizer}>{children}</LocalizerContext.Provider>;
}

export interface I18n {
  t: Translate;
  lang: LanguageCode;
  languages: readonly LanguageEntry[];
  setLanguage: (code: string) => void;
}

export function useI18n(): I18n {
  const l = useContext(LocalizerContext);
  if (!l) throw new Error("useI18n outside LocalizerProvider");
  const lang = useSyncExternalStore(l.subscribe, l.currentLanguage);
  return { t: l.translate, lang, languages: l.languages, setLanguage: l.setLanguage };
}
