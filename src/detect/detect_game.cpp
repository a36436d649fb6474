/*
 * Finds out which game of a given list is running. read_games checks the call's arguments and
 * copies the records, detect_game matches them against a process snapshot, and detect_game_command
 * runs the two in turn. No match is an ordinary null answer, not an error.
 */
#include "detect_game.h"

namespace hinto::detect {

Result<std::vector<GameRecord>> read_games(const Args& args) {
  const Json& raw = args.raw();
  // Arguments that are not an object, a missing key and an explicit null all end in the same
  // "missing" error.
  auto it = raw.is_object() ? raw.find("games") : raw.end();
  if (it == raw.end() || it->is_null()) return args.missing("games");
  if (!it->is_array()) return args.wrong_type("games", "an array of game records");
  std::vector<GameRecord> records;
  records.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& g = (*it)[i];
    GameRecord r;
    for (auto [key, field] : {std::pair{"exe", &r.exe}, {"name", &r.name}, {"slug", &r.slug}}) {
      auto m = g.is_object() ? g.find(key) : g.end();
      if (m == g.end() || !m->is_string()) {
        // One bad record rejects the whole call; the text names its index, counted from 0.
        return args.wrong_type("games", "an array of game records (record " + std::to_string(i) +
                                            " has no string `" + key + "`)");
      }
      *field = m->get_ref<const std::string&>();
    }
    records.push_back(r);
  }
  return records;
}

Json detect_game(std::span<const GameRecord> games, const Snapshot& snapshot) {
  // Without games nothing can match, so the snapshot is not taken.
  if (games.empty()) return nullptr;
  auto processes = snapshot();
  auto hit = find_running_game(processes, games);
  if (!hit) return nullptr;
  // hit is an index into games, not into the process list.
  const auto& g = games[*hit];
  // nlohmann::json keeps members sorted, which is also the order exe, name, slug.
  return Json{{"exe", g.exe}, {"name", g.name}, {"slug", g.slug}};
}

CommandResult detect_game_command(const Args& args, const Snapshot& snapshot) {
  HINTO_TRY(records, read_games(args));
  return detect_game(records, snapshot);
}

}  // namespace hinto::detect
