// Which program a login starts: the install's stable link when we run from one of its versions.
#include <gtest/gtest.h>

#include <filesystem>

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
  // Compared as paths: on Windows the joined parts use its own separator.
  for (const auto& [self, want] : cases)
    EXPECT_EQ(std::filesystem::path(launch_program(self, "/home/p/.local/share/app")), std::filesystem::path(want)) << self;
}
