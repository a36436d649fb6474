import { describe, expect, it, vi } from "vitest";
import { memoryPrefs } from "../memoryPrefs";
import type { PreferenceStore } from "../prefs";
import { Localizer, type LanguageEntry } from "./localizer";
import { catalog, LANGUAGES } from "./catalog";

const make = (prefs: PreferenceStore | null, platform: string | null | undefined) =>
  new Localizer({ tables: catalog, languages: LANGUAGES, prefs, platformLanguage: () => platform });

describe("start-up language", () => {
  it.each([
    [{}, "de-AT", "de"],
    [{}, "fr-CA", "fr"],
    [{}, "pt-BR", "en"],
    [{}, "TR", "tr"],
    [{}, null, "en"],
    [{}, "", "en"],
    [{ hinto_lang: "pt" }, "de-AT", "de"],
    [{ hinto_lang: "pt" }, "pt-BR", "en"],
    [{ hinto_lang: "tr" }, "de-DE", "tr"],
    [{ hinto_lang: "DE" }, "it-IT", "it"],
  ])("stored %j with platform %s starts in %s", (stored, platform, expected) => {
    const prefs = memoryPrefs(stored);
    const l = make(prefs, platform);
    expect(l.currentLanguage()).toBe(expected);
    // Detection is never written back; only an explicit choice is stored.
    expect(prefs.data).toEqual(stored);
  });

  it("follows the platform on each start until the player picks a language", () => {
    const prefs = memoryPrefs();
    expect(make(prefs, "fr-CA").currentLanguage()).toBe("fr");
    expect(make(prefs, "de-DE").currentLanguage()).toBe("de");
    make(prefs, "de-DE").setLanguage("tr");
    expect(make(prefs, "fr-FR").currentLanguage()).toBe("tr");
  });

  it("treats an unreadable store as no stored choice", () => {
    const broken: PreferenceStore = {
      get: () => {
        throw new Error("denied");
      },
      set: () => {
        throw new Error("denied");
      },
      remove: () => undefined,
    };
    const l = make(broken, "es-MX");
    expect(l.currentLanguage()).toBe("es");
    l.setLanguage("it"); // the failed write is ignored; the choice still applies
    expect(l.currentLanguage()).toBe("it");
  });
});

describe("translate", () => {
  const languages: LanguageEntry[] = [
    { code: "en", name: "English" },
    { code: "de", name: "Deutsch" },
  ];
  const tables = {
    en: { "a.only_en": "English only", "a.both": "both en", "notif.mentioned": "{name} mentioned you 📣" },
    de: { "a.both": "beide de", "notif.mentioned": "{name} hat dich erwähnt 📣" },
  } as never;
  const l = new Localizer({ tables, languages, prefs: memoryPrefs({ hinto_lang: "de" }) });

  it("falls back to English, then to the key itself", () => {
    expect(l.translate("a.both")).toBe("beide de");
    expect(l.translate("a.only_en")).toBe("English only");
    expect(l.translate("no.such_key")).toBe("no.such_key");
  });

  it.each([
    [{ name: "Ana" }, "Ana hat dich erwähnt 📣"],
    [{ name: "$& {x} $1" }, "$& {x} $1 hat dich erwähnt 📣"],
    [{ other: "x" }, "{name} hat dich erwähnt 📣"],
    [{}, "{name} hat dich erwähnt 📣"],
  ])("fills placeholders literally: %j", (params, expected) => {
    expect(l.translate("notif.mentioned", params)).toBe(expected);
  });

  it("replaces every occurrence and writes numbers in plain decimal", () => {
    const l2 = new Localizer({ tables: { en: { k: "{n}/{n} {m}" } } as never, languages: [languages[0]] });
    expect(l2.translate("k", { n: 20, m: 0.35 })).toBe("20/20 0.35");
  });

  it("fills the quota placeholders in every language", () => {
    for (const { code } of LANGUAGES) {
      const loc = make(memoryPrefs({ hinto_lang: code }), null);
      const text = loc.translate("err.quota_full", { used: 20, limit: 30 });
      expect(text, code).toContain("20");
      expect(text, code).toContain("30");
      expect(text, code).not.toMatch(/\{(used|limit)\}/);
    }
  });
});

describe("setLanguage", () => {
  it("stores the choice and tells every observer at once", () => {
    const prefs = memoryPrefs();
    const l = make(prefs, "en-US");
    const seen: string[] = [];
    const off = l.subscribe(() => seen.push(`a:${l.currentLanguage()}`));
    l.subscribe(() => seen.push(`b:${l.translate("header.history")}`));
    l.setLanguage("de");
    expect(prefs.data.hinto_lang).toBe("de");
    expect(seen).toEqual(["a:de", `b:${catalog.de["header.history"]}`]);
    off();
    l.setLanguage("fr");
    expect(seen).toHaveLength(3);
  });

  it.each(["pt", "", "EN", "en-US"])("ignores %j: nothing changes, nothing is written", (code) => {
    const prefs = memoryPrefs();
    const l = make(prefs, "it-IT");
    const observer = vi.fn();
    l.subscribe(observer);
    l.setLanguage(code);
    expect(l.currentLanguage()).toBe("it");
    expect(prefs.data).toEqual({});
    expect(observer).not.toHaveBeenCalled();
  });
});
