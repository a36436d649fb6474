/*
 * Lookups scan constant tables by id and answer a pointer to the matching row, so nothing is
 * allocated and the result stays valid for the whole run. Both finders share findChoice, which
 * answers null for an id no row has; callers must test for that before reading a field. Matching
 * is exact: "hint" finds a row, "Hint" does not. A new row needs no other change here to be found.
 */
#pragma once
// The spoiler levels and personas the service knows, each in one table: what requests may name,
// what the offline responder calls them, and what the model is told.
#include <algorithm>
#include <iterator>
#include <string_view>

namespace hinto::engines {

struct SpoilerLevel {
  std::string_view id, label, instruction;
};

// Question starts with the id "hint", so renaming that row would leave its default without a
// match.
inline constexpr SpoilerLevel kSpoilerLevels[] = {
    {"hint", "Hint (a nudge, no solution)",
     "Give only a hint that points the player in the right direction; do not solve it for them."},
    {"walkthrough", "Walkthrough (step by step)", "Give a clear step-by-step solution."},
    {"spoilers", "Spoilers (anything goes)", "Anything goes: story, endings and secrets may be revealed."},
    {"video", "Video", "The player is looking for a video; say what to search for."},
    {"recommend", "Recommend (similar games and next steps)",
     "Recommend similar games, build advice or next steps rather than solving one problem."},
};

struct Persona {
  std::string_view id, instruction;  // "custom" has none: the player's own prompt is used
};

// The "custom" row must stay despite its empty instruction, or findPersona would answer null for
// it.
inline constexpr Persona kPersonas[] = {
    {"default", "Be friendly, clear and helpful."},
    {"speedrun", "Act as a speedrun coach: concise, optimal strategies only, speedrunning jargon is welcome."},
    {"lore", "Act as a lore master: story-rich and dramatic, weaving in the game's lore."},
    {"completionist", "Act as a completionist: cover every quest, collectible and secret that matters to the question."},
    {"blind",
     "Act as a spoiler-free buddy: never reveal story events, endings, secrets or full solutions, whatever the "
     "player asks; give gentle nudges only."},
    {"tactical", "Act as a tactical strategist: focus on numbers, builds, stats and optimal tactics."},
    {"casual", "Act as a casual friend: chill, short and friendly."},
    {"custom", ""},
};

// N is deduced from the array, so rows can be added without keeping a count.
template <class T, std::size_t N>
constexpr const T* findChoice(const T (&table)[N], std::string_view id) {
  auto it = std::find_if(std::begin(table), std::end(table), [&](const T& c) { return c.id == id; });
  return it == std::end(table) ? nullptr : &*it;
}

inline const SpoilerLevel* findSpoilerLevel(std::string_view id) { return findChoice(kSpoilerLevels, id); }
inline const Persona* findPersona(std::string_view id) { return findChoice(kPersonas, id); }

}  // namespace hinto::engines
