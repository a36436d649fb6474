// Random bytes from the system's preferred generator (BCrypt).
#include "platform/random.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace hinto::platform {

Status fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return err("no random bytes from the system (BCrypt status " + std::to_string(static_cast<long>(st)) + ")");
    out = out.subspan(n);
  }
  return ok_status();
}

}  // namespace hinto::platform
