#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "bridge/testing/ui_loop.h"
#include "commands.h"
#include "game_match.h"

using hinto::detect::find_running_game;
using hinto::detect::GameRecord;
using hinto::detect::same_exe_name;
using nlohmann::json;

TEST(GameMatch, ComparesLengthThenAsciiCaseOnly) {
  struct Case {
    const char* process;
    const char* exe;
    bool match;
  } cases[] = {
      {"EldenRing.exe", "eldenring.EXE", true},
      {"eldenring.exe", "eldenring.exe", true},
      {"eldenring.exe", "eldenring.exe ", false},
      {"eldenring.ex", "eldenring.exe", false},
      // Non-ASCII letters are compared byte for byte: no Unicode case folding.
      {"\xC3\x84rger.exe", "\xC3\xA4rger.exe", false},  // "Ärger" vs "ärger"
      {"\xC3\x84rger.exe", "\xC3\x84rger.exe", true},
      // Bytes that differ by 0x20 but are not letters must not be folded together.
      {"a@b.exe", "a`b.exe", false},
      {"a[b.exe", "a{b.exe", false},
      {"a^b.exe", "a~b.exe", false},
      // A directory in the record never matches a bare file name.
      {"Foo.exe", "Games/Foo.exe", false},
      {"Foo.exe", "C:\\Games\\Foo.exe", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_exe_name(c.process, c.exe), c.match) << c.process << " vs " << c.exe;
  }
}

TEST(GameMatch, SnapshotOrderDecidesThenListOrder) {
  std::vector<GameRecord> games = {
      {"a.exe", "Alpha", "alpha"},
      {"B.EXE", "Beta", "beta"},
      {"b.exe", "Beta Remaster", "beta-remaster"},
  };
  using Procs = std::vector<std::string>;
  struct Case {
    Procs processes;
    std::optional<std::size_t> want;
  } cases[] = {
      {{"init", "b.exe", "a.exe"}, 1},  // the first running process wins, not the first record
      {{"a.exe", "b.exe"}, 0},
      {{"x", "B.exe"}, 1},  // two records share the exe: the first in the list wins
      {{"init", "bash"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_running_game(c.processes, games), c.want) << ::testing::PrintToString(c.processes);
  }
  EXPECT_EQ(find_running_game(Procs{"a.exe"}, {}), std::nullopt);
}

namespace {

// The command as the bridge runs it, over a fixed process list that counts its snapshots.
struct DetectCommand {
  std::vector<std::string> processes;
  std::atomic<int> snapshots = 0;
  hinto::testing::FakeHost host;
  hinto::CommandTable table;
  explicit DetectCommand(std::vector<std::string> names) : processes(std::move(names)) {
    hinto::detect::add_detect_command(table, host.make_worker("detect"), [this] {
      ++snapshots;
      return processes;
    });
  }
  hinto::CommandResult operator()(const json& args) { return host.call(table, "detect_game", args); }
};

}  // namespace

TEST(DetectGameCommand, AnswersACopyOfTheMatchingRecord) {
  DetectCommand detect({"systemd", "HollowKnight.EXE", "Celeste.exe"});
  json args = {{"games",
                {{{"name", "Celeste"}, {"slug", "celeste"}, {"exe", "celeste.exe"}, {"steamAppId", 504230}},
                 {{"name", "Hollow Knight"}, {"slug", "hollow-knight"}, {"exe", "hollow_knight.exe"}},
                 {{"name", "Hollow Knight (alt)"}, {"slug", "hk"}, {"exe", "hollowknight.exe"}}}}};
  auto r = detect(args);
  ASSERT_TRUE(r.ok()) << r.error();
  // Exactly the three strings, in this order; steamAppId and the like stay behind.
  const std::string want = R"j({"exe":"hollowknight.exe","name":"Hollow Knight (alt)","slug":"hk"})j";
  EXPECT_EQ(r->dump(), want);
  EXPECT_EQ(detect.snapshots, 1);

  detect.processes = {"bash"};
  r = detect(args);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
}

TEST(DetectGameCommand, EmptyCatalogueAnswersNullWithoutSnapshot) {
  DetectCommand detect({"celeste.exe"});
  auto r = detect(json{{"games", json::array()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(detect.snapshots, 0);
}

TEST(DetectGameCommand, BadArgumentsFailWholeCallBeforeMatching) {
  json good = {{"exe", "celeste.exe"}, {"name", "Celeste"}, {"slug", "celeste"}};
  json cases[] = {
      json::object(),
      json{{"games", nullptr}},
      json{{"games", "celeste.exe"}},
      json{{"games", {good, {{"exe", "a.exe"}, {"name", "A"}}}}},                 // no slug
      json{{"games", {good, {{"exe", "a.exe"}, {"name", "A"}, {"slug", 7}}}}},    // slug not a string
      json{{"games", {good, {{"exe", nullptr}, {"name", "A"}, {"slug", "a"}}}}},  // exe null
      json{{"games", {good, "a.exe"}}},                                           // not a record
  };
  for (const auto& args : cases) {
    DetectCommand detect({"celeste.exe"});
    auto r = detect(args);
    ASSERT_FALSE(r.ok()) << args.dump();
    EXPECT_NE(r.error().find("`games` of command `detect_game`"), std::string::npos) << r.error();
    EXPECT_EQ(detect.snapshots, 0) << args.dump();
  }
}

TEST(GameMatch, LargeCataloguesKeepListOrderAndExactness) {
  // Enough records to fill several scan blocks plus a tail, with names that share length and
  // first letters (so only the full comparison tells them apart).
  std::vector<std::string> exes;
  for (int i = 0; i < 43; ++i) exes.push_back("ab" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i % 10) + ".exe");
  exes[30] = "abz9.EXE";                                                  // same as none before it
  exes[41] = "ABZ9.exe";                                                  // duplicate of 30, in the tail
  exes[42] = "abq0.exe";                                                  // only in the tail
  const std::string long_name(70000, 'x'), longer_name(70001, 'x');
  exes.push_back(long_name + "Y.exe");
  std::vector<GameRecord> games;
  for (const auto& e : exes) games.push_back({e, "n", "s"});

  using Procs = std::vector<std::string>;
  struct Case {
    Procs processes;
    std::optional<std::size_t> want;
  } cases[] = {
      {{"abz9.exe"}, 30},
      {{"abq0.exe"}, 42},
      {{"abz8.exe", "abq0.exe"}, 42},
      {{"abzz.exe"}, std::nullopt},
      {{long_name + "y.EXE"}, 43},
      {{longer_name + "Y.exe"}, std::nullopt},  // longer than the length key can tell apart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_running_game(c.processes, games), c.want) << c.processes.front().substr(0, 12);
  }
}
