// Accelerator texts from the client: parsing never crashes, and a parsed one parses again to
// the same combination from its canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto a = hinto::platform::parse_accelerator(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!a) return 0;
  auto again = hinto::platform::parse_accelerator(a->canonical);
  if (!again || again->canonical != a->canonical) std::abort();
  return 0;
}
