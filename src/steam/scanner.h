// Steam's list of library folders, read the way the library view needs it: the application ids
// of every "apps" block, found by a line scan (no general key-value parser).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hinto::steam {

// The ids of every "apps" block in `text`, sorted as texts in byte order, without repeats.
std::vector<std::string> app_ids_of(std::string_view text);

// Offset of the first byte that is not part of a valid UTF-8 sequence, or none.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes);

// What the scan needs from the file system, so it runs against anything in tests.
struct FileAccess {
  std::function<bool(const std::string& path)> exists;
  // The whole file, or the system's description of why it cannot be read.
  std::function<Result<std::string>(const std::string& path)> read;
};

// The whole scan: first existing root, its steamapps/libraryfolders.vdf, the ids. Error texts are
// "Steam not found" and "read libraryfolders.vdf: " followed by the reason.
Result<std::vector<std::string>> scan_library(const std::vector<std::string>& roots, const FileAccess& fs);

}  // namespace hinto::steam
