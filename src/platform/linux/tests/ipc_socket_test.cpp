// Where the Linux backend looks for Discord's socket.
#include <gtest/gtest.h>

#include "platform/linux/ipc_socket.h"

TEST(SocketLookup, DigitFirstThenFoldersThenPackageSubfolders) {
  auto paths = hinto::platform::linux_ipc::discord_ipc_paths("/run/user/1000", "/var/tmp/");
  ASSERT_EQ(paths.size(), 90u);
  const char* head[] = {
      "/run/user/1000/discord-ipc-0",
      "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0",
      "/run/user/1000/snap.discord/discord-ipc-0",
      "/var/tmp/discord-ipc-0",
      "/var/tmp/app/com.discordapp.Discord/discord-ipc-0",
      "/var/tmp/snap.discord/discord-ipc-0",
      "/tmp/discord-ipc-0",
      "/tmp/app/com.discordapp.Discord/discord-ipc-0",
      "/tmp/snap.discord/discord-ipc-0",
      "/run/user/1000/discord-ipc-1",
  };
  for (std::size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(paths[i], head[i]) << i;
  EXPECT_EQ(paths.back(), "/tmp/snap.discord/discord-ipc-9");

  // Unset or empty variables are skipped, and /tmp is not tried twice.
  auto plain = hinto::platform::linux_ipc::discord_ipc_paths(nullptr, "/tmp/");
  ASSERT_EQ(plain.size(), 30u);
  EXPECT_EQ(plain.front(), "/tmp/discord-ipc-0");
  EXPECT_EQ(hinto::platform::linux_ipc::discord_ipc_paths("", nullptr).size(), 30u);
}
