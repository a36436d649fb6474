#pragma once
#include <optional>
#include <string>

namespace hinto::features {

// The level the player states about themselves in a question ("I'm level 12 now", "just hit
// lvl 30", "my level is 7"), or nothing.
std::optional<std::string> statedLevel(const std::string& question);

// A conversation title made from the first question: its first line, whitespace collapsed, cut
// to a readable length.
std::string titleFrom(const std::string& question);

}  // namespace hinto::features
