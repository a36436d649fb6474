// Turns persona, spoiler level, game, HUD reading, profile and language into model instructions.
#include <map>

#include "engines/choices.hpp"
#include "engines/engine.hpp"

namespace hinto::engines {

namespace {

// Builds the system text that opens the conversation sent to a model, line by line from a fixed
// introduction to the answer language. Persona and spoiler level are looked up in tables with a
// fallback to the first entry, and absent details add no line, except the game, whose absence is
// stated. This map turns a language code into the English name used in the text.
const std::map<std::string, std::string> kLanguages = {
    {"en", "English"}, {"de", "German"},  {"fr", "French"},    {"es", "Spanish"},  {"pt", "Portuguese"},
    {"it", "Italian"}, {"ru", "Russian"}, {"pl", "Polish"},    {"tr", "Turkish"},  {"ja", "Japanese"},
    {"ko", "Korean"},  {"zh", "Chinese"}, {"nl", "Dutch"},     {"uk", "Ukrainian"}};

// Flattens the reading into pairs: {"level": 12, "quest": ""} gives "level: 12". Anything but an
// object gives an empty string, which leaves the HUD line out.
std::string hudText(const nlohmann::json& hud) {
  if (!hud.is_object()) return {};
  std::string out;
  for (const auto& [k, v] : hud.items()) {
    std::string value = v.is_string() ? v.get<std::string>() : v.dump();
    // A null dumps as the text "null", so the emptiness check alone would let it through.
    if (value.empty() || v.is_null()) continue;
    if (!out.empty()) out += "; ";
    out += k + ": " + value;
  }
  return out;
}

}  // namespace

std::string buildInstructions(const Question& q) {
  std::string s =
      "You are Hinto, a companion that answers questions about the PC game the player is playing right now. "
      "Answer in Markdown and keep it short enough to read in a small overlay window.\n";
  if (q.persona == "custom" && !q.customPersonaPrompt.empty()) {
    s += "Personality chosen by the player (their own words): \"\"\"" + q.customPersonaPrompt + "\"\"\"\n";
  } else {
    auto p = findPersona(q.persona);
    // Also reached by "custom" with an empty prompt.
    if (!p || p->instruction.empty()) p = &kPersonas[0];
    s += "Personality: " + std::string(p->instruction) + "\n";
  }
  auto l = findSpoilerLevel(q.spoilerLevel);
  // The level is quoted as received, even when it is unknown and the first entry's instruction
  // follows it.
  s += "Spoiler level \"" + q.spoilerLevel + "\": " + std::string((l ? l : &kSpoilerLevels[0])->instruction) + "\n";
  if (q.persona == "blind") s += "The spoiler-free personality overrides the spoiler level: reveal nothing.\n";
  if (!q.gameContext.empty()) s += "Game: " + q.gameContext + "\n";
  else s += "Game: unknown; if the question depends on it, ask which game it is.\n";
  if (auto hud = hudText(q.hud); !hud.empty()) s += "Read off the game's heads-up display: " + hud + "\n";
  if (q.profile) {
    std::string p;
    auto add = [&](const char* label, const std::string& v) {
      if (v.empty()) return;
      if (!p.empty()) p += "; ";
      p += std::string(label) + ": " + v;
    };
    add("class/build", q.profile->className);
    add("level", q.profile->level);
    add("party", q.profile->party);
    add("difficulty", q.profile->difficulty);
    add("notes", q.profile->notes);
    // A profile whose fields are all empty adds no line.
    if (!p.empty()) s += "The player's profile for this game: " + p + "\n";
  }
  if (!q.image.empty()) s += "The player attached a screenshot of the game; use it.\n";
  auto lang = kLanguages.find(q.lang);
  // A code missing from the map is passed on: "sv" gives the language with the code "sv".
  s += "Answer in " + (lang == kLanguages.end() ? "the language with the code \"" + q.lang + "\"" : lang->second) +
       ".\n";
  return s;
}

}  // namespace hinto::engines
