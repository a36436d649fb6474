/*
 * Finds a Discord IPC socket and wraps it as a blocking byte stream. Candidate paths are built
 * from the environment and tried one after another; the first that accepts a connection wins, and
 * its descriptor passes to a connection object that closes it. Reads and writes either complete in
 * full or return an error text.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../discord_ipc.h"

namespace hinto::platform {
namespace linux_ipc {

// Yields 30 paths per distinct base folder: ten socket numbers times three sub-folders. "/tmp" is
// always among the bases, so the list is never empty.
std::vector<std::string> discord_ipc_paths(const char* xdg_runtime_dir, const char* tmpdir) {
  std::vector<std::string> bases;
  for (const char* b : {xdg_runtime_dir, tmpdir, "/tmp"}) {
    if (!b || !*b) continue;
    std::string base(b);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    bool seen = false;
    // Compared after trailing slashes are cut, so a TMPDIR of "/tmp/" adds no second round of
    // "/tmp".
    for (auto& have : bases) seen = seen || have == base;
    if (!seen) bases.push_back(std::move(base));
  }
  std::vector<std::string> paths;
  // The number is the outer loop: socket 0 is tried in every folder before socket 1 in any.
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
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  // send may take only part of the data, so the span shrinks until nothing is left. After an
  // error, part of the message may already have gone out.
  std::optional<std::string> write_all(std::span<const std::byte> data) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL: a peer that went away must fail the write, not kill the program.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error("write to the Discord IPC socket", errno);
      data = data.subspan(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  // Loops until the span is full, since a stream socket may deliver a message in pieces. The
  // receive limit set in connect_unix restarts with each recv, and running into it shows up as
  // EAGAIN.
  std::optional<std::string> read_exact(std::span<std::byte> data) override {
    while (!data.empty()) {
      ssize_t n = recv(fd_, data.data(), data.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return std::string("read from the Discord IPC socket: no answer in time");
      if (n < 0) return os_error("read from the Discord IPC socket", errno);
      // Zero bytes means the peer closed its end, even if part of the data had already arrived.
      if (n == 0) return std::string("read from the Discord IPC socket: connection closed");
      data = data.subspan(static_cast<size_t>(n));
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The terminating zero must fit too, so a path as long as sun_path is already too long. The
  // caller simply moves on to the next candidate.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    close(fd);
    return -1;
  }
  // These calls run on the UI thread: a Discord that accepts but never answers must not
  // freeze the window for good.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  return fd;
}

}  // namespace

// `error` is written only when every candidate failed; the reasons of the single attempts are not
// kept.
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
