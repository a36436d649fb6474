// The client's one Localizer over the compiled-in catalogue.
import type { PreferenceStore } from "../prefs";
import { catalog, LANGUAGES } from "./catalog";
import { Localizer } from "./localizer";

export function createLocalizer(prefs: PreferenceStore): Localizer {
  return new Localizer({
    tables: catalog,
    languages: LANGUAGES,
    prefs,
    platformLanguage: () => (typeof navigator !== "undefined" ? navigator.language : null),
  });
}
