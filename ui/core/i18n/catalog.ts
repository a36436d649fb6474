import { en, type MessageKey } from "./en";
import { tr } from "./tr";
import { fr } from "./fr";
import { it } from "./it";
import { es } from "./es";
import { de } from "./de";

export type { MessageKey };

export type LanguageCode = "en" | "tr" | "fr" | "it" | "es" | "de";

// The order is the order of the language selector; each name is written in its own language.
export const LANGUAGES: ReadonlyArray<{ code: LanguageCode; name: string }> = [
  { code: "en", name: "English" },
  { code: "tr", name: "Türkçe" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
];

export const catalog: Record<LanguageCode, Record<MessageKey, string>> = { en, tr, fr, it, es, de };
