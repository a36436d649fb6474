// The Linux naming rule of the process list.
#include <gtest/gtest.h>

#include "platform/linux/process_list.h"

using hinto::platform::linux_proc::process_name;

TEST(ProcessName, UsesTheExecutableAndArgv0OnlyForWineLoaders) {
  struct Case {
    const char* exe;
    const char* argv0;
    const char* want;
  } cases[] = {
      {"/usr/bin/sleep", "sleep", "sleep"},
      {"/usr/bin/python3.11", "python3", "python3.11"},  // the executable, not what argv[0] claims
      {"/usr/bin/sleep", "C:\\Games\\Foo\\Foo.exe", "sleep"},  // any program may claim a Windows path
      {"/usr/bin/sleep", "c:/fake/Spoof.exe", "sleep"},
      {"/opt/proton/files/bin/wine64-preloader", "Z:\\home\\me\\Game\\Game.exe", "Game.exe"},
      {"/usr/lib/wine/wine64", "/home/me/Games/Mixed\\Dir/Game.exe", "Game.exe"},
      {"/usr/bin/wine-preloader", "c:/windows/system32/winedevice.exe", "winedevice.exe"},
      {"/usr/lib/wine/wine64-preloader", "", "wine64-preloader"},
      {"/usr/bin/wine", "C:\\Games\\", "wine"},  // nothing after the last separator
      {"/usr/bin/wineserver", "/usr/bin/wineserver", "wineserver"},
      {"/usr/bin/winecfg", "C:\\x\\Game.exe", "winecfg"},  // a Wine tool, not a loader
      {"/home/me/game/game.x86_64 (deleted)", "./game.x86_64", "game.x86_64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_name(c.exe, c.argv0), c.want) << c.exe << " / " << c.argv0;
  }
}
