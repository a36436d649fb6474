// The per-user install and update swap on a real file system with the real tar, the install-kind
// rules, Steam's roots and the bounded file read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/install.h"
#include "platform/linux/install_layout.h"
#include "platform/linux/steam_roots.h"

namespace fs = std::filesystem;
using namespace hinto::platform;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("hinto-install-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(LinuxInstall, KindOfTheRunningProgram) {
  TempDir t;
  const std::string root = "/home/p/.local/share/app.hinto.Hinto";
  EXPECT_EQ(linux_install::kind_of(root + "/versions/1.2.0/hinto", root), InstallKind::per_user);
  EXPECT_EQ(linux_install::kind_of("/usr/bin/hinto", root), InstallKind::system_package);
  EXPECT_EQ(linux_install::kind_of("/usr/local/bin/hinto", root), InstallKind::standalone);
  EXPECT_EQ(linux_install::kind_of("/home/p/src/hinto/build/hinto", root), InstallKind::standalone);
  EXPECT_EQ(linux_install::kind_of(root + "/versions/hinto", root), InstallKind::standalone);
  // The Debian package's mark beside its prefix, wherever that prefix was unpacked.
  fs::create_directories(t.path / "usr/bin");
  fs::create_directories(t.path / "usr/lib/hinto");
  std::ofstream(t.path / "usr/lib/hinto/system-package") << "dpkg\n";
  EXPECT_EQ(linux_install::kind_of((t.path / "usr/bin/hinto").string(), root), InstallKind::system_package);
}

TEST(LinuxInstall, SteamRootsUnderHome) {
  EXPECT_EQ(linux_steam::roots_in("/home/p/"),
            (std::vector<std::string>{"/home/p/.steam/steam", "/home/p/.local/share/Steam",
                                      "/home/p/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));
}

TEST(LinuxInstall, BoundedRegularFileRead) {
  TempDir t;
  std::ofstream(t.path / "VERSION") << "1.2.0\n";
  EXPECT_EQ(*read_regular_file((t.path / "VERSION").string(), 64), "1.2.0\n");
  EXPECT_EQ(read_regular_file((t.path / "VERSION").string(), 3).error(), "larger than 3 bytes");
  fs::create_symlink(t.path / "VERSION", t.path / "link");
  EXPECT_EQ(*read_regular_file((t.path / "link").string(), 64), "1.2.0\n");
  EXPECT_EQ(read_regular_file((t.path / "link").string(), 64, Links::refuse).error(), "a symbolic link, not a regular file");
  EXPECT_EQ(read_regular_file(t.path.string(), 64).error(), "not a regular file");
  EXPECT_EQ(read_regular_file((t.path / "none").string(), 64).error(), "No such file or directory");
  EXPECT_TRUE(path_exists((t.path / "link").string()));
  EXPECT_FALSE(path_exists((t.path / "none").string()));
}

class LinuxUpdateSwap : public ::testing::Test {
 protected:
  TempDir t;
  fs::path root() { return t.path / "root"; }

  std::string archive(const std::string& version, bool program = true, const std::string& version_link = "") {
    fs::path src = t.path / ("src-" + version + std::to_string(n_++));
    fs::create_directories(src);
    if (version_link.empty()) std::ofstream(src / "VERSION") << version << "\n";
    else fs::create_symlink(version_link, src / "VERSION");
    if (program) {
      std::ofstream(src / "hinto") << "#!/bin/sh\necho " << version << "\n";
      fs::permissions(src / "hinto", fs::perms::owner_all);
    }
    std::string file = (t.path / ("a" + std::to_string(n_++) + ".tar.gz")).string();
    EXPECT_EQ(std::system(("tar -czf " + file + " -C " + src.string() + " .").c_str()), 0);
    return file;
  }
  hinto::Result<Installed> install(const std::string& file, const std::string& version) {
    auto staging = make_staging(root().string());
    EXPECT_TRUE(staging.ok());
    std::string copy = *staging + "/download";
    fs::copy_file(file, copy);
    auto r = install_update({root().string(), *staging, copy, version, "hinto"}, [&](std::string_view declared) -> hinto::Status {
      if (declared != version) return hinto::err("holds " + std::string(declared));
      return hinto::ok_status();
    });
    remove_tree(*staging);
    return r;
  }
  std::string current() { return fs::read_symlink(root() / "current").string(); }
  int n_ = 0;
};

TEST_F(LinuxUpdateSwap, RefusedUpdatesLeaveNothingAndCurrentUnchanged) {
  auto r = install(archive("1.2.0"), "1.2.0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->program, (root() / "current/hinto").string());
  EXPECT_EQ(current(), "versions/1.2.0");

  const std::pair<std::string, std::string> refused[] = {
      {archive("1.3.0"), "holds 1.3.0"},  // offered as 1.4.0 below
      {archive("1.4.0", false), "the update archive does not contain the program hinto"},
      {archive("1.4.0", true, "/dev/zero"), "the update archive's VERSION cannot be read: a symbolic link, not a regular file"},
  };
  for (const auto& [file, why] : refused) {
    auto bad = install(file, "1.4.0");
    ASSERT_FALSE(bad.ok()) << why;
    EXPECT_EQ(bad.error(), why);
    EXPECT_EQ(names(root()), (std::vector<std::string>{"current", "versions"}));
    EXPECT_EQ(names(root() / "versions"), (std::vector<std::string>{"1.2.0"}));
    EXPECT_EQ(current(), "versions/1.2.0");
  }
}

// A program that does not run from the per-user install (this test, a build, a system copy)
// installing the same version twice, then newer ones: never "Directory not empty", and only the
// new version and the one launched before it stay.
TEST_F(LinuxUpdateSwap, SameVersionAgainThenOlderVersionsPruned) {
  ASSERT_TRUE(install(archive("1.2.0"), "1.2.0").ok());
  auto again = install(archive("1.2.0"), "1.2.0");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(current(), "versions/1.2.0");
  EXPECT_EQ(names(root() / "versions"), (std::vector<std::string>{"1.2.0"}));

  ASSERT_TRUE(install(archive("1.3.0"), "1.3.0").ok());
  EXPECT_EQ(names(root() / "versions"), (std::vector<std::string>{"1.2.0", "1.3.0"}));
  ASSERT_TRUE(install(archive("1.4.0"), "1.4.0").ok());
  EXPECT_EQ(current(), "versions/1.4.0");
  EXPECT_EQ(names(root() / "versions"), (std::vector<std::string>{"1.3.0", "1.4.0"}));
  EXPECT_EQ(names(root()), (std::vector<std::string>{"current", "versions"}));
}

TEST(LinuxInstall, FreeSpaceOfAFolderNotMadeYet) {
  TempDir t;
  auto free = free_space((t.path / "not/yet/made").string());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
}
