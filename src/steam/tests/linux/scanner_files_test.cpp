// The scan over the real file system of a Linux home folder: which root is read, failure texts,
// and what is refused at the list's path.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/steam_roots.h"
#include "steam/commands.h"
#include "steam/scanner.h"

namespace fs = std::filesystem;

class SteamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("hinto-steam-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
  }
  void TearDown() override {
    fs::permissions(home, fs::perms::owner_all);
    fs::remove_all(home);
  }
  void write(const fs::path& rel, const std::string& bytes) {
    fs::create_directories((home / rel).parent_path());
    std::ofstream(home / rel, std::ios::binary) << bytes;
  }
  // The platform's roots under this home folder, read through the real file access.
  hinto::CommandResult scan() {
    ::setenv("HOME", home.c_str(), 1);
    return hinto::steam::scan_command(hinto::platform::steam_roots(), hinto::steam::system_files());
  }
  fs::path home;
};

TEST_F(SteamFiles, FirstExistingRootIsTheOnlyOneRead) {
  write(".local/share/Steam/steamapps/libraryfolders.vdf", "\"apps\"\n{\n\"2\" \"1\"\n}\n");
  write(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/libraryfolders.vdf", "\"apps\"\n{\n\"3\" \"1\"\n}\n");
  auto r = scan();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, hinto::Json::array({"2"}));

  // The first candidate exists (as a plain file even) but has no list: its failure, no fallback.
  write(".steam/steam", "");
  r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: Not a directory");
}

TEST_F(SteamFiles, FailureTexts) {
  auto r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Steam not found");

  fs::create_directories(home / ".local/share/Steam");
  r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: No such file or directory");

  write(".local/share/Steam/steamapps/libraryfolders.vdf", "\"apps\"\n{\n\"2\" \"\xff\"\n}\n");
  r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: stream did not contain valid UTF-8 (invalid byte at offset 14)");

  write(".local/share/Steam/steamapps/libraryfolders.vdf", "\"apps\"\n{\n}\n");
  r = scan();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, hinto::Json::array());
}

// What sits at the list's path is not trusted: a pipe with no writer, a link to an endless device
// and a huge sparse file are each refused at once, without reading them.
TEST_F(SteamFiles, OnlyASmallRegularFileIsRead) {
  fs::path list = home / ".local/share/Steam/steamapps/libraryfolders.vdf";
  fs::create_directories(list.parent_path());
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  auto r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: not a regular file");

  fs::remove(list);
  fs::create_symlink("/dev/zero", list);
  r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: not a regular file");

  fs::remove(list);
  { std::ofstream(list) << "\"apps\"\n{\n\"7\" \"1\"\n}\n"; }
  fs::resize_file(list, std::uintmax_t(2) << 30);  // sparse: costs no disk
  r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read libraryfolders.vdf: larger than " + std::to_string(hinto::steam::kMaxListBytes) + " bytes");

  // A link to a regular list is Steam's own habit (~/.steam/steam is one): still followed.
  fs::remove(list);
  write("real.vdf", "\"apps\"\n{\n\"7\" \"1\"\n}\n");
  fs::create_symlink(home / "real.vdf", list);
  r = scan();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, hinto::Json::array({"7"}));
}
