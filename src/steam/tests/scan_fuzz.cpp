// Any bytes as libraryfolders.vdf: the scan must not crash, and what it answers must hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "steam/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ids = hinto::steam::app_ids_of(text);
  // The scan promises ids that are not empty, hold digits only and ascend strictly in byte order;
  // the strict comparison of neighbours also rules out repeats.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty() || ids[i].find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (i > 0 && !(ids[i - 1] < ids[i])) std::abort();
  }
  // Every path exists and every read succeeds, so the outcome depends on the bytes alone.
  hinto::steam::FileAccess fs{[](const std::string&) { return true; },
                              [&](const std::string&) -> hinto::Result<std::string> { return std::string(text); }};
  auto r = hinto::steam::scan_library({"/root"}, fs);
  bool valid = !hinto::steam::invalid_utf8_at(text).has_value();
  // The scan must succeed exactly when the bytes are valid UTF-8.
  if (r.ok() != valid) std::abort();
  if (r.ok() && r->size() != ids.size()) std::abort();
  return 0;
}
