/*
 * Finds a local Discord socket, connects to it and moves bytes over it under a time limit.
 * connect_discord_ipc tries the candidate paths in turn and hands the first descriptor that
 * connect_unix accepts to a UnixSocketConnection, which owns and closes it. Reads and writes wait
 * in poll before each non-blocking system call, so one deadline covers a whole transfer. Transfer
 * errors come back as text, with nullopt meaning success.
 */
#include "platform/linux/ipc_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc_socket.h"

namespace hinto::platform {
namespace linux_ipc {

std::vector<std::string> discord_ipc_paths(const char* xdg_runtime_dir, const char* tmpdir) {
  std::vector<std::string> bases;
  for (const char* b : {xdg_runtime_dir, tmpdir, "/tmp"}) {
    if (!b || !*b) continue;
    std::string base(b);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A TMPDIR of "/tmp/" has become "/tmp" by now, so the two count as one base and no path is
    // tried twice.
    bool seen = false;
    for (auto& have : bases) seen = seen || have == base;
    if (!seen) bases.push_back(std::move(base));
  }
  std::vector<std::string> paths;
  // The number is the outer loop, so discord-ipc-0 is tried in every folder before discord-ipc-1.
  // Two bases give 10 x 2 x 3 = 60 paths.
  for (int n = 0; n <= 9; ++n) {
    for (const auto& base : bases) {
      for (const char* sub : {"/", "/app/com.discordapp.Discord/", "/snap.discord/"}) {
        paths.push_back(base + sub + "discord-ipc-" + std::to_string(n));
      }
    }
  }
  return paths;
}

}  // namespace linux_ipc

namespace {

std::string os_error(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

class UnixSocketConnection final : public IpcConnection {
 public:
  explicit UnixSocketConnection(int fd) : fd_(fd) {}
  ~UnixSocketConnection() override { close(fd_); }
  // A copy would close the same descriptor a second time.
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  void set_deadline(Deadline deadline) override { deadline_ = deadline; }

  std::optional<std::string> write_all(std::span<const std::byte> data) override {
    while (!data.empty()) {
      if (auto e = wait_for(POLLOUT, "write to")) return e;
      // MSG_NOSIGNAL: a peer that went away must fail the write, not kill the program.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // Interrupted, or not ready after all: going back through wait_for checks the deadline
      // before the next try.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return os_error("write to the Discord IPC socket", errno);
      data = data.subspan(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  std::optional<std::string> read_exact(std::span<std::byte> data) override {
    while (!data.empty()) {
      if (auto e = wait_for(POLLIN, "read from")) return e;
      ssize_t n = recv(fd_, data.data(), data.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return os_error("read from the Discord IPC socket", errno);
      // The buffer is not empty here, so zero bytes means that the peer closed the stream.
      if (n == 0) return std::string("read from the Discord IPC socket: connection closed");
      data = data.subspan(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

 private:
  // Waits until the socket is ready or the deadline has passed: the deadline bounds the whole
  // call, not each system call, so a peer that trickles bytes cannot stretch it.
  std::optional<std::string> wait_for(short events, const char* what) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::string(what) + " the Discord IPC socket: no answer in time";
      pollfd p{fd_, events, 0};
      // The cast above rounds down, so 1.9 ms left reads as 1; the added millisecond keeps poll
      // from waking just before the deadline. Long waits are cut to 60 s to fit poll's int, and a
      // poll that times out goes round the loop again.
      int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return os_error("wait for the Discord IPC socket", errno);
      if (r > 0) return std::nullopt;  // ready, or an error/hang-up the next call reports
    }
  }

  int fd_;
  // Counts from construction, not from each call, so later transfers need a new deadline from
  // set_deadline.
  Deadline deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
};

// True when the process listening on the other end runs as our own user: sockets in shared
// temporary folders may belong to anybody.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == getuid();
}

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The final NUL must fit too: of the 108 bytes Linux gives sun_path, a path may use 107.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  while (rc < 0 && errno == EINTR);
  // The owner is checked before any byte is exchanged. A refusal looks like a failed connect, so
  // the caller moves on to the next path.
  if (rc < 0 || !peer_is_us(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<IpcConnection> connect_discord_ipc(std::string& error) {
  for (const auto& path : linux_ipc::discord_ipc_paths(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"))) {
    int fd = connect_unix(path);
    if (fd >= 0) return std::make_unique<UnixSocketConnection>(fd);
  }
  error = "Couldn't connect to the Discord IPC socket";
  return nullptr;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace hinto::platform
