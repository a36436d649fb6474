// Opened without blocking (a FIFO with no writer, a device) and checked with fstat on the open
// descriptor, so what is read is what was checked.
#include "platform/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hinto::platform {

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && links == Links::refuse) return err("a symbolic link, not a regular file");
    return err(std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return err("larger than " + std::to_string(max_bytes) + " bytes");
  // Blocking again for the reads themselves (a regular file never waits long).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  char probe;
  for (;;) {
    // The file may have grown since fstat: one byte past the cap is read to see it.
    char* into = have < out.size() ? out.data() + have : &probe;
    std::size_t room = have < out.size() ? out.size() - have : 1;
    ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    if (n == 0) break;
    if (have >= out.size()) {
      if (out.size() >= max_bytes) return err("larger than " + std::to_string(max_bytes) + " bytes");
      out.push_back(probe);
      out.resize(std::min(max_bytes, out.size() * 2 + 4096));
      ++have;
      continue;
    }
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace hinto::platform
