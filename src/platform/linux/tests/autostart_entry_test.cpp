// The XDG autostart entry against a temporary config folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/autostart_entry.h"

namespace fs = std::filesystem;
using namespace hinto::platform::linux_autostart;

TEST(AutostartEntry, QueryEnableDisable) {
  // The process id keeps parallel runs apart, and removing the folder first clears leftovers from
  // an earlier run with the same id.
  fs::path config = fs::temp_directory_path() / ("hinto-autostart-" + std::to_string(::getpid()));
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string path = entry_path("app.hinto.Hinto");
  EXPECT_EQ(path, (config / "autostart/app.hinto.Hinto.desktop").string());

  EXPECT_FALSE(*is_enabled(path));
  ASSERT_TRUE(enable(path, "Hinto", "app.hinto.Hinto", "/home/p/My Apps/50% off/hinto").ok());
  EXPECT_TRUE(*is_enabled(path));
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  // A percent sign starts a field code in an Exec line, so a literal one must be written twice.
  EXPECT_NE(text.str().find("Exec=env \"/home/p/My Apps/50%% off/hinto\"\n"), std::string::npos) << text.str();

  // The player turning it off in the desktop's settings, in either way, reads as off.
  const char* off[] = {"Hidden=true", "X-GNOME-Autostart-enabled=false", "  Hidden = true  "};
  for (const char* line : off) {
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // entry is read. The next enable must undo it, or the following round would start switched
    // off.
    std::ofstream(path, std::ios::app) << line << "\n";
    EXPECT_FALSE(*is_enabled(path)) << line;
    ASSERT_TRUE(enable(path, "Hinto", "app.hinto.Hinto", "/usr/bin/hinto").ok());
    EXPECT_TRUE(*is_enabled(path));
  }
  // Keys of another group do not count.
  std::ofstream(path, std::ios::app) << "[Desktop Action x]\nHidden=true\n";
  EXPECT_TRUE(*is_enabled(path));

  ASSERT_TRUE(disable(path).ok());
  EXPECT_FALSE(fs::exists(path));
  // Disabling an entry that is already gone succeeds.
  EXPECT_TRUE(disable(path).ok());
  EXPECT_FALSE(*is_enabled(path));
  fs::remove_all(config);
}

// Two escaping layers add up: quoting turns $ into \$, and the desktop file's string rule doubles
// that backslash, giving \\$. A single backslash therefore ends up as four.
TEST(AutostartEntry, ExecQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/hinto", R"("/usr/bin/hinto")"},
      {"/a b/$x`y\"z", R"("/a b/\\$x\\`y\\"z")"},
      {"/back\\slash", R"("/back\\\\slash")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(exec_argument(in), want) << in;
}
