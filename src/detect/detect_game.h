#pragma once
// The `detect_game` command: which catalogue game is running, or null.
#include <functional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "game_match.h"

namespace hinto::detect {

using Snapshot = std::function<std::vector<std::string>()>;

// Reads the `games` argument without copying it. Fails when it is missing or not an array, or
// when a record lacks one of the strings `exe`, `name`, `slug`; other members are ignored.
// The records view into the arguments, which must outlive them.
Result<std::vector<GameRecord>> read_games(const Args& args);

// The GameInfo {exe, name, slug} of the first running game, or null. An empty catalogue
// answers null without taking a snapshot.
Json detect_game(std::span<const GameRecord> games, const Snapshot& snapshot);

// The whole command: argument errors fail the call before any snapshot.
CommandResult detect_game_command(const Args& args, const Snapshot& snapshot);

}  // namespace hinto::detect
