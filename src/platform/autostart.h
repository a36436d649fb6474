// The system's entry that starts the program when the player logs in. Every call reads the
// system again: the player may change the entry outside the program.
#pragma once

#include <string>

#include "base/result.h"

namespace hinto::platform {

// True when the entry exists and the player has not turned it off in the system's own settings.
Result<bool> autostart_enabled(const std::string& app_id);
// Writes (or rewrites) the entry so that a login starts `program` with no arguments.
Status enable_autostart(const std::string& app_id, const std::string& product_name, const std::string& program);
// Removes the entry; an absent one is fine.
Status disable_autostart(const std::string& app_id);

}  // namespace hinto::platform
