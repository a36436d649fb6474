import { describe, expect, it } from "vitest";
import { catalog, LANGUAGES, type LanguageCode, type MessageKey } from "./catalog";
import { en } from "./en";

// Every table is typed against the English keys (a missing or unknown key fails the type check);
// these tests hold what types cannot: texts, placeholders, symbols and line breaks agree across languages.
const KEYS = Object.keys(en) as MessageKey[];

// Identifiers from which keys are built at run time.
const PERSONA_IDS = ["default", "speedrun", "lore", "completionist", "blind", "tactical", "casual", "custom"];
const GAMEPAD_ITEM_IDS = ["voice", "whatnow", "where", "solve", "read", "close"];

const codes = LANGUAGES.map((l) => l.code);
const translated = codes.filter((c) => c !== "en");

const placeholdersOf = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
// Emoji, arrows and check marks are part of the layout and must survive translation.
const symbolsOf = (text: string) =>
  [...text.matchAll(/\p{Extended_Pictographic}|[\u2190-\u21FF\u2713\u271B]/gu)].map((m) => m[0]).sort();

describe("message catalogue", () => {
  it("lists the six languages in selector order with their own names", () => {
    expect(LANGUAGES).toEqual([
      { code: "en", name: "English" },
      { code: "tr", name: "Türkçe" },
      { code: "fr", name: "Français" },
      { code: "it", name: "Italiano" },
      { code: "es", name: "Español" },
      { code: "de", name: "Deutsch" },
    ]);
    expect(Object.keys(catalog).sort()).toEqual([...codes].sort());
  });

  it.each(translated)("%s has exactly the English keys at run time too", (code) => {
    expect(Object.keys(catalog[code]).sort()).toEqual([...KEYS].sort());
  });

  it.each(codes)("%s has no empty or padded text", (code) => {
    const bad = Object.entries(catalog[code]).filter(([, t]) => t.trim() === "" || t !== t.trim());
    expect(bad).toEqual([]);
  });

  it("carries the English placeholders, and only those, in every language", () => {
    for (const code of codes) {
      for (const key of KEYS) {
        const text = catalog[code][key];
        expect(placeholdersOf(text), `${code} ${key}`).toEqual(placeholdersOf(en[key]));
        // A brace left over after removing the placeholders means a broken one such as "{ n}".
        expect(text.replace(/\{\w+\}/g, ""), `${code} ${key}`).not.toMatch(/[{}]/);
      }
    }
  });

  it.each(codes)("%s shows the daily quota as (used/limit)", (code) => {
    expect(catalog[code]["err.quota_full"]).toContain("({used}/{limit})");
  });

  it("keeps emoji, arrows and line breaks of every English text", () => {
    for (const code of translated) {
      for (const key of KEYS) {
        const text = catalog[code][key];
        const english = en[key];
        expect(symbolsOf(text), `${code} ${key}`).toEqual(symbolsOf(english));
        expect(text.split("\n").length, `${code} ${key}`).toBe(english.split("\n").length);
      }
    }
  });

  it.each(translated)("%s is actually translated", (code) => {
    const same = KEYS.filter((k) => catalog[code][k] === en[k]);
    // Brand words (Video, Controller, Spoiler …) may coincide; most texts must not.
    expect(same.length).toBeLessThan(KEYS.length * 0.15);
  });

  it("holds every key built at run time from persona and gamepad item ids", () => {
    const built = [
      ...PERSONA_IDS.flatMap((id) => [`persona.${id}`, `persona.${id}_desc`]),
      ...GAMEPAD_ITEM_IDS.map((id) => `gamepad.item.${id}`),
    ];
    for (const code of codes as LanguageCode[]) {
      for (const key of built) expect(catalog[code], `${code} ${key}`).toHaveProperty([key]);
    }
  });
});
