// Reading small files the program does not control (another program's settings, an unpacked
// update) without trusting what sits at the path: only regular files, never more than a cap, and
// no open that waits for a writer or a device.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace hinto::platform {

enum class Links { follow, refuse };

// The whole content of the regular file at `path`, at most `max_bytes` long. A pipe, device,
// folder or socket, a longer file, or (with Links::refuse) a symbolic link at `path` itself is
// refused with a short English reason; other failures answer the system's description.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes, Links links = Links::follow);

// True when anything exists at `path` (links followed); false on any error.
bool path_exists(const std::string& path);

}  // namespace hinto::platform
