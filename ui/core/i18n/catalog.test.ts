import { describe, expect, it } from "vitest";
import { catalog, LANGUAGES, type LanguageCode } from "./catalog";
import { en } from "./en";

// The full key list, kept here as data so a dropped, added or misspelt key fails loudly.
const EXPECTED_KEYS = [
  // auth.
  "auth.welcome_back", "auth.create_account", "auth.signin_subtitle", "auth.signup_subtitle",
  "auth.email_placeholder", "auth.password_placeholder", "auth.signin_button", "auth.signup_button",
  "auth.no_account", "auth.have_account", "auth.display_name_placeholder",
  // settings.
  "settings.display_name", "settings.change_display_name", "settings.display_name_placeholder",
  "settings.display_name_save", "settings.display_name_changed", "settings.display_name_too_short",
  "settings.social", "settings.notif_desktop", "settings.notif_desktop_desc", "settings.notif_sound",
  "settings.read_receipts", "settings.invisible", "settings.invisible_desc", "settings.hide_game",
  "settings.hide_game_desc", "settings.read_receipts_desc", "settings.gamepad", "settings.gamepad_desc",
  "settings.account", "settings.email", "settings.app", "settings.personal", "settings.system",
  "settings.hotkey", "settings.voice_hotkey", "settings.profiles", "settings.profiles_add",
  "settings.profiles_empty", "settings.profiles_pick_game", "settings.profiles_class",
  "settings.profiles_class_ph", "settings.profiles_level", "settings.profiles_level_ph",
  "settings.profiles_party", "settings.profiles_party_ph", "settings.profiles_difficulty",
  "settings.profiles_difficulty_ph", "settings.profiles_notes", "settings.profiles_notes_ph",
  "settings.profiles_save", "settings.profiles_delete", "settings.version", "settings.signout",
  "settings.change_password", "settings.current_password", "settings.new_password",
  "settings.confirm_password", "settings.password_save", "settings.password_changed",
  "settings.password_mismatch", "settings.delete_account", "settings.delete_warning",
  "settings.delete_password_prompt", "settings.delete_confirm", "settings.delete_cancel",
  "settings.language", "settings.autostart", "settings.replay_tour", "settings.steam_library",
  "settings.steam_library_open", "settings.steam_scan_local", "settings.steam_scan_account",
  "settings.steam_scanning", "settings.steam_found", "settings.steam_none", "settings.steam_not_found",
  "settings.steam_id_placeholder", "settings.steam_id_help", "settings.steam_private",
  "settings.steam_id_invalid", "settings.hotkey_press", "settings.hotkey_reset", "settings.streamer",
  "settings.tts", "settings.tts_volume", "settings.mic", "settings.mic_default", "settings.mic_grant",
  "settings.voice_usage", "settings.barge_in", "settings.barge_in_desc", "settings.hud", "settings.hud_desc",
  "settings.persona", "settings.persona_custom_prompt", "settings.persona_save", "settings.tts_no_voice",
  "settings.tts_install", "settings.legal", "settings.privacy", "settings.terms",
  // header.
  "header.friends", "header.history", "header.back_chat", "header.hide_tooltip", "header.settings_tooltip",
  // friends.
  "friends.your_code", "friends.copy", "friends.copied", "friends.add_placeholder", "friends.add",
  "friends.incoming", "friends.accept", "friends.decline", "friends.your_friends", "friends.empty",
  "friends.outgoing", "friends.cancel", "friends.remove", "friends.request_sent", "friends.now_friends",
  "friends.block", "friends.block_confirm", "friends.unblock", "friends.blocked_title", "friends.groups",
  "friends.create_group", "friends.no_groups", "friends.members", "friends.group_name",
  "friends.select_members", "friends.create", "friends.members_title", "friends.owner", "friends.add_member",
  "friends.leave_group", "friends.delete_group", "friends.confirm_delete_group", "friends.unpin",
  // dm.
  "dm.empty", "dm.placeholder", "dm.send", "dm.typing", "dm.deleted",
  "dm.reactions", "dm.reply", "dm.pin", "dm.delete", "dm.read_mark", "dm.delivered_mark",
  "friends.online", "friends.offline", "common.close",
  // notif.
  "notif.new_message", "notif.image", "notif.friend_request", "notif.mentioned",
  // common.
  "common.playing",
  // chat.
  "chat.empty_title", "chat.empty_hint", "chat.copy", "chat.you", "chat.assistant", "chat.placeholder",
  "chat.placeholder_image", "chat.send", "chat.quota_used", "chat.quota_remaining",
  "chat.screenshot_attached", "chat.voice_loop_on", "chat.voice_loop_off", "chat.screenshot_tooltip",
  "chat.remove_screenshot", "chat.screenshot_caption", "chat.annotate_title", "chat.annotate_hint",
  "chat.annotate_use", "chat.annotate_clear", "chat.annotate_cancel", "chat.suggest.whatnow",
  "chat.suggest.where", "chat.suggest.solve", "chat.video_searching", "chat.video_not_found",
  // gamepad.
  "gamepad.title", "gamepad.item.voice", "gamepad.item.whatnow", "gamepad.item.where", "gamepad.item.solve",
  "gamepad.item.read", "gamepad.item.close", "gamepad.hint_nav", "gamepad.hint_select", "gamepad.hint_back",
  // gamereq.
  "gamereq.section", "gamereq.name_placeholder", "gamereq.appid_placeholder", "gamereq.submit",
  "gamereq.thanks", "gamereq.already", "gamereq.count", "gamereq.rate_limit", "gamereq.hint",
  // history.
  "history.new", "history.loading", "history.empty", "history.search_placeholder", "history.no_results",
  "history.cat_all", "history.cat_add", "history.cat_add_title", "history.cat_all_added",
  "history.cat_cancel", "history.cat_active", "history.cat_remove", "history.cat_remove_hint",
  "history.untitled", "history.rename", "history.delete", "history.pin", "history.unpin",
  // spoiler.
  "spoiler.hint.label", "spoiler.hint.desc", "spoiler.walk.label", "spoiler.walk.desc",
  "spoiler.spoiler.label", "spoiler.spoiler.desc", "spoiler.video.label", "spoiler.video.desc",
  "spoiler.recommend.label", "spoiler.recommend.desc", "spoiler.blind_locked", "spoiler.blind_hint",
  // onboard.
  "onboard.s1.title", "onboard.s1.body", "onboard.s2.title", "onboard.s2.body", "onboard.s3.title",
  "onboard.s3.body", "onboard.s4.title", "onboard.s4.body", "onboard.skip", "onboard.next", "onboard.start",
  // update.
  "update.title", "update.required", "update.button", "update.installing",
  // library.
  "library.back", "library.empty",
  // persona.
  "persona.default", "persona.default_desc", "persona.speedrun", "persona.speedrun_desc", "persona.lore",
  "persona.lore_desc", "persona.completionist", "persona.completionist_desc", "persona.blind",
  "persona.blind_desc", "persona.tactical", "persona.tactical_desc", "persona.casual", "persona.casual_desc",
  "persona.custom", "persona.custom_desc",
  // err.
  "err.session", "err.email_exists", "err.quota_full", "err.quota_simple", "err.fair_use_monthly",
  "err.fair_use_daily", "err.invalid_request", "err.unexpected",
  // voice.
  "voice.quota_reached", "voice.quota_blocked",
];

// The only keys that carry placeholders, with the names they take.
const PLACEHOLDERS: Record<string, string[]> = {
  "notif.mentioned": ["name"],
  "history.cat_active": ["name"],
  "chat.quota_remaining": ["n"],
  "gamereq.count": ["n"],
  "settings.steam_found": ["n"],
  "voice.quota_reached": ["limit"],
  "err.quota_full": ["limit", "used"],
};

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

  it("has exactly the agreed keys in English, in order and without duplicates", () => {
    expect(EXPECTED_KEYS).toHaveLength(277);
    expect(new Set(EXPECTED_KEYS).size).toBe(EXPECTED_KEYS.length);
    expect(Object.keys(en)).toEqual(EXPECTED_KEYS);
  });

  it.each(translated)("%s has exactly the English keys", (code) => {
    expect(Object.keys(catalog[code]).sort()).toEqual([...EXPECTED_KEYS].sort());
  });

  it.each(codes)("%s has no empty or padded text", (code) => {
    const bad = Object.entries(catalog[code]).filter(([, t]) => t.trim() === "" || t !== t.trim());
    expect(bad).toEqual([]);
  });

  it("puts placeholders only on the keys that take them, identically in every language", () => {
    for (const code of codes) {
      for (const [key, text] of Object.entries(catalog[code])) {
        expect(placeholdersOf(text), `${code} ${key}`).toEqual(PLACEHOLDERS[key] ?? []);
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
      for (const key of EXPECTED_KEYS) {
        const text = catalog[code][key as keyof typeof en];
        const english = en[key as keyof typeof en];
        expect(symbolsOf(text), `${code} ${key}`).toEqual(symbolsOf(english));
        expect(text.split("\n").length, `${code} ${key}`).toBe(english.split("\n").length);
      }
    }
  });

  it.each(translated)("%s is actually translated", (code) => {
    const same = EXPECTED_KEYS.filter((k) => catalog[code][k as keyof typeof en] === en[k as keyof typeof en]);
    // Brand words (Video, Controller, Spoiler …) may coincide; most texts must not.
    expect(same.length).toBeLessThan(EXPECTED_KEYS.length * 0.15);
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
