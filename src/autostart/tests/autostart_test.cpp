// Which program a login starts: the install's stable link when we run from one of its versions.
#include <gtest/gtest.h>

#include "autostart/autostart.h"

using hinto::autostart::launch_program;

TEST(Autostart, LaunchesTheStableLinkOfAnInstalledVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/p/.local/share/app/versions/1.2.0/hinto", "/home/p/.local/share/app/current/hinto"},
      {"/usr/bin/hinto", "/usr/bin/hinto"},
      {"/home/p/.local/share/app/other/hinto", "/home/p/.local/share/app/other/hinto"},
      {"/home/p/.local/share/app/versions-old/hinto", "/home/p/.local/share/app/versions-old/hinto"},
      {"", ""},
  };
  for (const auto& [self, want] : cases) EXPECT_EQ(launch_program(self, "/home/p/.local/share/app"), want) << self;
}
