// The current interface language and text lookup. Views subscribe while shown and redraw on change.
import { PREF, type PreferenceStore } from "../prefs";
import type { LanguageCode } from "./catalog";
import type { MessageKey } from "./en";

export type { LanguageCode, MessageKey };
export type TranslateParams = Record<string, string | number>;
/** Keys built at run time (persona.<id>, gamepad.item.<id>) are plain strings. */
export type Translate = (key: MessageKey | (string & {}), params?: TranslateParams) => string;

export interface LanguageEntry {
  code: LanguageCode;
  name: string;
}

export interface LocalizerOptions {
  tables: Record<LanguageCode, Readonly<Record<string, string>>>;
  languages: readonly LanguageEntry[];
  prefs?: PreferenceStore | null;
  /** The platform's user-interface language tag, such as "de-AT". */
  platformLanguage?: () => string | null | undefined;
}

export class Localizer {
  readonly languages: readonly LanguageEntry[];
  private readonly tables: LocalizerOptions["tables"];
  private readonly prefs: PreferenceStore | null;
  private lang: LanguageCode;
  private readonly observers = new Set<() => void>();

  constructor(opts: LocalizerOptions) {
    this.tables = opts.tables;
    this.languages = opts.languages;
    this.prefs = opts.prefs ?? null;
    this.lang = this.resolve(opts.platformLanguage);
  }

  private isCode(v: unknown): v is LanguageCode {
    return typeof v === "string" && this.languages.some((l) => l.code === v);
  }

  private resolve(platformLanguage: LocalizerOptions["platformLanguage"]): LanguageCode {
    let stored: string | null;
    try {
      stored = this.prefs?.get(PREF.lang) ?? null;
    } catch {
      stored = null;
    }
    if (this.isCode(stored)) return stored;
    let tag: string | null | undefined;
    try {
      tag = platformLanguage?.();
    } catch {
      tag = null;
    }
    const short = (tag || "en").toLowerCase().slice(0, 2);
    return this.isCode(short) ? short : ("en" as LanguageCode);
  }

  currentLanguage = (): LanguageCode => this.lang;

  translate: Translate = (key, params) => {
    const table = this.tables[this.lang] ?? this.tables["en" as LanguageCode];
    let text = table?.[key] ?? this.tables["en" as LanguageCode]?.[key] ?? key;
    if (params) {
      for (const [name, value] of Object.entries(params)) {
        // split/join inserts the value literally: "$&" or braces in a name stay as typed.
        text = text.split(`{${name}}`).join(String(value));
      }
    }
    return text;
  };

  setLanguage = (code: string): void => {
    if (!this.isCode(code)) return;
    this.lang = code;
    try {
      this.prefs?.set(PREF.lang, code);
    } catch {
      // The choice then lasts until the program ends.
    }
    for (const o of [...this.observers]) o();
  };

  /** Registers a redraw callback; returns its removal. */
  subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => {
      this.observers.delete(observer);
    };
  };
}
