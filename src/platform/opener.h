// Handing things to other programs: the default handler of a URL, the speech settings, a new
// instance of ourselves.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace hinto::platform {

// Opens a URL the caller has already checked with the system's default handler.
Status open_with_default_handler(const std::string& url);
// Opens the desktop's speech / accessibility settings without waiting for them.
Status open_speech_settings();
// Starts `program` (empty: the program's own executable) with these arguments, not waited for.
Status start_new_instance(const std::string& program, const std::vector<std::string>& args);

}  // namespace hinto::platform
