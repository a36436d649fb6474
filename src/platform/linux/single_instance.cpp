/*
 * Decides at startup whether this process is the primary or a later launch, and lets later
 * launches signal the primary. acquire tries a non-blocking file lock; the winner opens a
 * listening Unix socket, while a loser connects to it through hand_over. serve then attaches the
 * socket to the GLib main loop, where each finished client connection runs the launch callback.
 * The state sits in file-level globals, so a process has one lock at a time; release gives it up
 * and resume takes it again with the stored callback.
 */
#include "platform/single_instance.h"
#include "platform/linux/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace hinto::platform {

namespace {

int g_lock_fd = -1;
int g_listen_fd = -1;
guint g_listen_source = 0;
std::string g_socket_path;
std::function<void()> g_on_launch;


// Refuses a long path instead of truncating it: sun_path holds 108 bytes on Linux and the
// terminator needs one, so 107 characters fit and 108 do not.
bool fill_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The second launch: tell the primary and leave. The primary may still be starting, so retry briefly.
Status hand_over(const std::string& path, int argc, char** argv) {
  nlohmann::json msg = {{"args", nlohmann::json::array()}, {"cwd", ""}};
  for (int i = 1; i < argc; ++i) msg["args"].push_back(argv[i]);
  if (char* cwd = g_get_current_dir()) {
    msg["cwd"] = cwd;
    g_free(cwd);
  }
  // Arguments and folder names need not be valid UTF-8; the replace handler substitutes bad bytes
  // where dump would otherwise throw.
  std::string line = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  sockaddr_un addr;
  if (!fill_addr(path, addr)) return err("single-instance socket path too long");
  // A hundred tries 50 ms apart give the primary about 5 seconds to get from taking the lock to
  // listening.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(errno_text("socket"));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const char* p = line.data();
      std::size_t left = line.size();
      while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      close(fd);
      return ok_status();
    }
    close(fd);
    g_usleep(50 * 1000);
  }
  return err("another instance holds the lock but does not answer on " + path);
}

gboolean on_client_readable(gint fd, GIOCondition, gpointer) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) return G_SOURCE_CONTINUE;  // arguments are ignored; wait for the end
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  // End of stream, or a read error that will not pass: the launch counts now. The watch does not
  // own the descriptor, so it is closed here.
  close(fd);
  if (g_on_launch) g_on_launch();
  return G_SOURCE_REMOVE;
}

gboolean on_listen_readable(gint fd, GIOCondition, gpointer) {
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client >= 0) g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client_readable, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace linux_single {

std::optional<std::string> lock_folder() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (d && *d && g_file_test(d, G_FILE_TEST_IS_DIR)) return std::string(d);
  // No runtime dir (bare sessions): a private folder in the shared temporary folder. Another
  // user may have made it first; then it is not ours and we must not use it.
  const char* t = std::getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/hinto-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails S_ISDIR. Mode 0755 & 077 leaves 055 and
  // is refused; 0700 leaves 0.
  if (lstat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return dir;
}

}  // namespace linux_single

Result<SingleInstance::Role> SingleInstance::acquire(const std::string& app_id, int argc, char** argv) {
  auto folder = linux_single::lock_folder();
  if (!folder) return Role::unlocked;
  std::string dir = *folder;
  std::string lock_path = dir + "/" + app_id + ".lock";
  g_socket_path = dir + "/" + app_id + ".sock";
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err(errno_text("open " + lock_path));
  // The kernel drops the lock when the descriptor goes, even after a crash, so a leftover lock
  // file blocks nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (errno != EWOULDBLOCK) return err(errno_text("lock " + lock_path));
    HINTO_CHECK(hand_over(g_socket_path, argc, argv));
    return Role::handed_over;
  }
  g_lock_fd = fd;
  // We hold the lock, so any socket file left is stale.
  unlink(g_socket_path.c_str());
  sockaddr_un addr;
  if (!fill_addr(g_socket_path, addr)) return err("single-instance socket path too long");
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return err(errno_text("socket"));
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0) {
    std::string e = errno_text("listen on " + g_socket_path);
    close(s);
    return err(e);
  }
  chmod(g_socket_path.c_str(), 0600);
  g_listen_fd = s;
  return Role::primary;
}

// The socket already listens since acquire, so earlier launches wait in its backlog. A second call
// swaps the callback without adding a second watch.
void SingleInstance::serve(std::function<void()> on_launch) {
  g_on_launch = std::move(on_launch);
  if (g_listen_fd >= 0 && g_listen_source == 0)
    g_listen_source = g_unix_fd_add(g_listen_fd, G_IO_IN, on_listen_readable, nullptr);
}

Status SingleInstance::resume(const std::string& app_id) {
  // With argc 0 the argument loop never touches argv. If another process holds the lock, it still
  // receives a launch message before this fails.
  auto role = acquire(app_id, 0, nullptr);
  if (!role.ok()) return err(role.error());
  if (*role != Role::primary) return err("another instance has started meanwhile");
  serve(g_on_launch);
  return ok_status();
}

void SingleInstance::release() {
  // The watch goes before its descriptor is closed, and the socket file before the lock: once the
  // lock is free, that path may belong to a new primary.
  if (g_listen_source) g_source_remove(g_listen_source);
  g_listen_source = 0;
  if (g_listen_fd >= 0) {
    close(g_listen_fd);
    unlink(g_socket_path.c_str());
  }
  g_listen_fd = -1;
  if (g_lock_fd >= 0) close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace hinto::platform
