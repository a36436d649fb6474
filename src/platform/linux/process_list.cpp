#include "platform/linux/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/process_list.h"

namespace hinto::platform {
namespace linux_proc {
namespace {

std::string_view last_element(std::string_view path, std::string_view separators) {
  auto cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_wine_loader(std::string_view file) {
  // Proton ships the same names. Any other program may set argv[0] to what it likes.
  return file == "wine" || file == "wine64" || file == "wine-preloader" || file == "wine64-preloader";
}

}  // namespace

std::string_view process_name(std::string_view exe_path, std::string_view argv0) {
  // A replaced or removed executable reads as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (exe_path.ends_with(deleted)) exe_path.remove_suffix(deleted.size());
  std::string_view file = last_element(exe_path, "/");
  if (!argv0.empty() && is_wine_loader(file)) {
    auto name = last_element(argv0, "/\\");
    if (!name.empty()) return name;
  }
  return file;
}

}  // namespace linux_proc

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// argv[0] of a process: /proc/<pid>/cmdline up to the first NUL. Empty when unreadable
// (kernel threads, zombies, processes of other users with hidepid).
std::string read_argv0(int proc_fd, const char* pid) {
  std::string path = std::string(pid) + "/cmdline";
  int fd = openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  std::array<char, 512> buf;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto chunk = std::string_view(buf.data(), static_cast<size_t>(n));
    auto nul = chunk.find('\0');
    out.append(chunk.substr(0, nul));
    if (nul != std::string_view::npos || out.size() > 4096) break;
  }
  close(fd);
  return out;
}

// The command name the kernel keeps for every process (at most 15 bytes), readable also for
// other users' processes whose executable link is refused.
std::string read_comm(int proc_fd, const char* pid) {
  std::string path = std::string(pid) + "/comm";
  int fd = openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[64];
  ssize_t n;
  do n = read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return {};
  std::string out(buf, static_cast<size_t>(n));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> process_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc");
  if (!dir) return names;
  int proc_fd = dirfd(dir);
  std::array<char, 4096> target;
  while (dirent* entry = readdir(dir)) {
    if (!all_digits(entry->d_name)) continue;
    std::string link = std::string(entry->d_name) + "/exe";
    ssize_t n = readlinkat(proc_fd, link.c_str(), target.data(), target.size());
    if (n < 0 && (errno == EACCES || errno == EPERM)) {
      // Another user's process: named by its command name.
      std::string comm = read_comm(proc_fd, entry->d_name);
      if (!comm.empty()) names.push_back(std::move(comm));
      continue;
    }
    // No executable to name (kernel thread, exited): skipped.
    if (n <= 0 || n >= static_cast<ssize_t>(target.size())) continue;
    std::string argv0 = read_argv0(proc_fd, entry->d_name);
    auto name = linux_proc::process_name(std::string_view(target.data(), static_cast<size_t>(n)), argv0);
    // Bytes that are not valid UTF-8 are kept as they are: catalogue names arrive as JSON
    // text, so such a name can never compare equal to one, just as a replaced one could not.
    if (!name.empty()) names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace hinto::platform
