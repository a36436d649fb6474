// Detection against the real process list of this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/testing/ui_loop.h"
#include "commands.h"
#include "platform/process_list.h"

namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {

// A child running `<program> 60` under the given argv[0]; killed with the test.
class Child {
 public:
  Child(const std::string& program, const std::string& argv0) {
    char* argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>("60"), nullptr};
    ok_ = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) == 0;
  }
  ~Child() {
    if (!ok_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }
  // True once the child runs its program under the new argv[0] (posix_spawn returns earlier).
  bool started(const std::string& argv0) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.starts_with(argv0 + '\0');
  }

 private:
  pid_t pid_{};
  bool ok_ = false;
};

// The command as the host registers it, with the real process list.
struct RealDetect {
  hinto::testing::FakeHost host;
  hinto::CommandTable table;
  RealDetect() { hinto::detect::add_detect_command(table, host.make_worker("detect"), hinto::platform::process_names); }
  hinto::CommandResult operator()(const json& args) { return host.call(table, "detect_game", args); }
};

}  // namespace

TEST(ProcessDetection, FindsAWineGameByItsWindowsProgramNameButNotAnImpostor) {
  // Named after this test's pid so that no other process on the machine can match.
  const std::string id = std::to_string(getpid());
  json args = {{"games",
                {{{"exe", "Spoof" + id + ".exe"}, {"name", "Spoof"}, {"slug", "spoof"}},
                 {{"exe", "foo" + id + ".EXE"}, {"name", "Foo Quest"}, {"slug", "foo-quest"}, {"steamAppId", "42"}}}}};
  RealDetect detect;
  auto result = detect(args);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->is_null()) << result->dump();

  // Any program may claim a Windows path as argv[0]: only a Wine loader's claim counts.
  const std::string spoof_argv0 = "C:\\fake\\Spoof" + id + ".exe";
  Child impostor("/bin/sleep", spoof_argv0);
  ASSERT_TRUE(impostor.ok());
  ASSERT_TRUE(detect.host.loop.run_until([&] { return impostor.started(spoof_argv0); }));
  result = detect(args);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is_null()) << result->dump();

  // A stand-in Wine loader (a copy of sleep under the loader's name) running a Windows game.
  const fs::path dir = fs::temp_directory_path() / ("hinto-wine-" + id);
  fs::create_directories(dir);
  fs::copy_file("/bin/sleep", dir / "wine64-preloader", fs::copy_options::overwrite_existing);
  const std::string game_argv0 = "C:\\Games\\Foo\\Foo" + id + ".exe";
  {
    Child game((dir / "wine64-preloader").string(), game_argv0);
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(detect.host.loop.run_until([&] { return game.started(game_argv0); }));
    result = detect(args);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, (json{{"exe", "foo" + id + ".EXE"}, {"name", "Foo Quest"}, {"slug", "foo-quest"}}));
  }
  fs::remove_all(dir);
}

TEST(ProcessDetection, SnapshotNamesOrdinaryProcessesByTheirExecutable) {
  auto names = hinto::platform::process_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "detect_tests"), names.end());
  for (const auto& n : names) EXPECT_EQ(n.find('/'), std::string::npos) << n;
}
