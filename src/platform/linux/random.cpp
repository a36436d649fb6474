/*
 * Fills a buffer from the kernel's random source, looping because getrandom may be interrupted by
 * a signal or return fewer bytes than asked for.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hinto::platform {

Status fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(std::string("no random bytes from the system: ") + std::strerror(errno));
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace hinto::platform
