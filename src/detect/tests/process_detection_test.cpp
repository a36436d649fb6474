// Detection against the real process list of this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/process_snapshot.h"

using hinto::platform::linux_proc::process_name;
using nlohmann::json;

extern char** environ;

TEST(ProcessName, UsesExecutableOrWindowsProgramFromArgv0) {
  struct Case {
    const char* exe;
    const char* argv0;
    const char* want;
  } cases[] = {
      {"/usr/bin/sleep", "sleep", "sleep"},
      {"/usr/bin/python3.11", "python3", "python3.11"},  // the executable, not what argv[0] claims
      {"/usr/bin/sleep", "C:\\Games\\Foo\\Foo.exe", "Foo.exe"},
      {"/opt/proton/files/bin/wine64-preloader", "Z:\\home\\me\\Game\\Game.exe", "Game.exe"},
      {"/usr/lib/wine/wine64", "/home/me/Games/Mixed\\Dir/Game.exe", "Game.exe"},
      {"/usr/bin/wine-preloader", "c:/windows/system32/winedevice.exe", "winedevice.exe"},
      {"/usr/lib/wine/wine64-preloader", "", "wine64-preloader"},
      {"/usr/bin/sleep", "C:\\Games\\", "sleep"},  // nothing after the last separator
      {"/usr/bin/wineserver", "/usr/bin/wineserver", "wineserver"},
      {"/home/me/game/game.x86_64 (deleted)", "./game.x86_64", "game.x86_64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_name(c.exe, c.argv0), c.want) << c.exe << " / " << c.argv0;
  }
}

namespace {

// A child running `sleep 60` under a Windows-style argv[0], as Wine/Proton games look.
class WindowsStyleProcess {
 public:
  explicit WindowsStyleProcess(const char* argv0) {
    char* argv[] = {const_cast<char*>(argv0), const_cast<char*>("60"), nullptr};
    ok_ = posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) == 0;
  }
  ~WindowsStyleProcess() {
    if (!ok_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_{};
  bool ok_ = false;
};

}  // namespace

TEST(ProcessDetection, FindsARealProcessByItsWindowsProgramName) {
  // Named after this test's pid so that no other process on the machine can match.
  const std::string id = std::to_string(getpid());
  json args = {{"games",
                {{{"exe", "Bar" + id + ".exe"}, {"name", "Bar"}, {"slug", "bar"}},
                 {{"exe", "foo" + id + ".EXE"}, {"name", "Foo Quest"}, {"slug", "foo-quest"}, {"steamAppId", "42"}}}}};
  // The command as the host registers it, with the real /proc snapshot.
  hinto::CommandTable table;
  hinto::detect::add_detect_command(table, hinto::platform::process_names);
  auto result = table.call("detect_game", args);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->is_null()) << result->dump();

  WindowsStyleProcess game(("C:\\Games\\Foo\\Foo" + id + ".exe").c_str());
  ASSERT_TRUE(game.ok());
  // posix_spawn returns once the child exists; poll until its exec shows in /proc.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    result = table.call("detect_game", args);
    ASSERT_TRUE(result.ok()) << result.error();
    if (!result->is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(*result, (json{{"exe", "foo" + id + ".EXE"}, {"name", "Foo Quest"}, {"slug", "foo-quest"}}));
}

TEST(ProcessDetection, SnapshotNamesOrdinaryProcessesByTheirExecutable) {
  auto names = hinto::platform::process_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "detect_tests"), names.end());
  for (const auto& n : names) EXPECT_EQ(n.find('/'), std::string::npos) << n;
}
