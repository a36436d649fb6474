// The single-instance lock without $XDG_RUNTIME_DIR: a folder in the shared temporary folder
// that someone else prepared must never receive our launch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/single_instance.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;
using hinto::platform::SingleInstance;

namespace {

constexpr const char* kAppId = "app.hinto.LockTest";

class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hinto-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(var);
      saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
    }
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp_.c_str(), 1);
    folder_ = tmp_ / ("hinto-" + std::to_string(getuid()));
  }
  void TearDown() override {
    SingleInstance::release();
    for (auto& [var, v] : saved_) v ? setenv(var, v->c_str(), 1) : unsetenv(var);
    fs::remove_all(tmp_);
  }

  // What a stranger sets up in the folder: the lock held and a socket listening.
  struct Stranger {
    int lock = -1, listener = -1;
    ~Stranger() {
      if (lock >= 0) close(lock);
      if (listener >= 0) close(listener);
    }
    bool got_a_launch() const { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK) >= 0; }
  };
  void occupy(Stranger& s) {
    s.lock = open((folder_ / (std::string(kAppId) + ".lock")).c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(s.lock, 0);
    ASSERT_EQ(flock(s.lock, LOCK_EX | LOCK_NB), 0);
    s.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (folder_ / (std::string(kAppId) + ".sock")).c_str());
    ASSERT_EQ(bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s.listener, 4), 0);
  }
  hinto::Result<SingleInstance::Role> acquire() {
    char arg0[] = "hinto";
    char* argv[] = {arg0, nullptr};
    return SingleInstance::acquire(kAppId, 1, argv);
  }

  fs::path tmp_, folder_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(LockFolder, AFreshFolderIsCreatedPrivateAndUsed) {
  auto role = acquire();
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::primary);
  struct stat st {};
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(hinto::platform::linux_single::lock_folder(), folder_.string());
}

TEST_F(LockFolder, AFolderOthersCanEnterOrALinkIsNotOursAndGetsNothing) {
  struct Case {
    const char* what;
    bool link;
    mode_t mode;
    bool foreign_owner;
  } cases[] = {
      {"open to everybody", false, 0777, false},
      {"readable by the group", false, 0750, false},
      {"a symbolic link to a folder", true, 0700, false},
      {"owned by another user", false, 0700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign_owner && geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(folder_);
    fs::path real = c.link ? tmp_ / "elsewhere" : folder_;
    fs::remove_all(real);
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    Stranger stranger;
    if (c.link) {
      ASSERT_EQ(symlink(real.c_str(), folder_.c_str()), 0);
    }
    occupy(stranger);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(hinto::platform::linux_single::lock_folder(), std::nullopt);
    auto role = acquire();
    ASSERT_TRUE(role.ok()) << role.error();
    EXPECT_EQ(*role, SingleInstance::Role::unlocked) << "we run, without a lock";
    EXPECT_FALSE(stranger.got_a_launch()) << "the stranger received our launch";
    SingleInstance::release();
  }
}

}  // namespace
