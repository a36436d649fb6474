// URLs from answers, messages and the page: what may be opened and where the view may go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/web_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  (void)hinto::platform::navigation_allowed(url);
  (void)hinto::platform::is_app_uri(url);
  auto safe = hinto::platform::openable_url(url);
  // What we hand on is itself acceptable and stable.
  if (safe) {
    auto again = hinto::platform::openable_url(*safe);
    if (!again || *again != *safe) std::abort();
  }
  return 0;
}
