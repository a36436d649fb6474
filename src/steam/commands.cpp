#include "steam/commands.h"

#include "bridge/worker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hinto {

namespace steam {

namespace {

Result<std::string> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

const FileAccess& system_files() {
  static const FileAccess fs{
      [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
      },
      read_whole};
  return fs;
}

std::vector<std::string> user_roots() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return linux_roots(h);
}

CommandResult scan_command(const std::vector<std::string>& roots, const FileAccess& fs) {
  HINTO_TRY(ids, scan_library(roots, fs));
  return Json(std::move(ids));
}

}  // namespace steam

void register_steam_commands(CommandTable& table, HostContext& ctx) {
  // Folder reads run on their own worker, never on the UI thread.
  Worker& worker = ctx.make_worker("steam");
  table.add_async("scan_steam_library", [&worker](const Args&, Completion done) {
    worker.run([] { return steam::scan_command(steam::user_roots(), steam::system_files()); }, std::move(done));
  });
}

}  // namespace hinto
