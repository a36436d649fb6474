#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/steam_roots.h"
#include "steam/commands.h"
#include "steam/scanner.h"

namespace fs = std::filesystem;
using hinto::steam::app_ids_of;
using Ids = std::vector<std::string>;

TEST(SteamScan, LineScanCases) {
  struct Case {
    const char* what;
    std::string text;
    Ids want;
  };
  const Case cases[] = {
      {"two folders, one id twice, text order",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/a/.local/share/Steam\"\n"
       "\t\t\"apps\"\n\t\t{\n\t\t\t\"70\"\t\t\"123\"\n\t\t\t\"440\"\t\t\"9\"\n\t\t}\n\t}\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"10\"\t\"1\"\n\t\t\t\"440\"\t\"9\"\n\t\t}\n\t}\n}\n",
       {"10", "440", "70"}},
      {"CRLF line ends", "\"apps\"\r\n{\r\n\"620\" \"1\"\r\n}\r\n\"730\" \"2\"\r\n", {"620"}},
      {"apps block on one line yields nothing", "\"apps\" { \"10\" \"1\" }\n\"20\" \"1\"\n", {}},
      {"key with a letter skipped, next still read", "\"apps\"\n{\n\"4a0\" \"1\"\n\"480\" \"1\"\n}\n", {"480"}},
      {"odd spacing and no final newline", "   \"apps\"   \n  {\n\t  \"1\"  \"2\"\t \n\"2\"", {"1", "2"}},
      {"Unicode blanks around lines", "\u3000\"apps\"\u00a0\n{\n\u2003\"5\" \"1\"\n}", {"5"}},
      {"empty key, one quote, keys outside apps ignored",
       "\"0\"\n\"apps\"\n{\n\"\" \"1\"\n\"7\n\"8\"\n}\n\"9\" \"1\"\n", {"8"}},
      {"apps with other casing is not apps", "\"Apps\"\n{\n\"1\" \"1\"\n}\n", {}},
      {"no closing brace keeps reading", "\"apps\"\n{\n\"3\" \"1\"\n\"label\" \"x\"\n\"2\" \"1\"\n", {"2", "3"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_ids_of(c.text), c.want) << c.what;
}

TEST(SteamScan, Utf8Validation) {
  EXPECT_EQ(hinto::steam::invalid_utf8_at("plain \u00e9\u4e2d\U0001F600"), std::nullopt);
  const std::pair<std::string, std::size_t> bad[] = {
      {"ab\xff", 2}, {"a\xc3", 1}, {"\xc0\xaf", 0}, {"x\xed\xa0\x80", 1}, {"\xf4\x90\x80\x80", 0}, {"\xe2\x82", 0}};
  for (const auto& [bytes, at] : bad) EXPECT_EQ(hinto::steam::invalid_utf8_at(bytes), at) << bytes.size();
}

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
