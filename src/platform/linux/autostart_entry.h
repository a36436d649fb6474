// Start with the system on Linux: the XDG autostart entry <config>/autostart/<app id>.desktop.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hinto::platform::linux_autostart {

// $XDG_CONFIG_HOME/autostart/<app id>.desktop (or ~/.config/...).
std::string entry_path(const std::string& app_id);

// True when the entry exists and the player has not turned it off (Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group).
Result<bool> is_enabled(const std::string& path);
// Writes the entry (atomically) so that it launches `program` with no arguments.
Status enable(const std::string& path, const std::string& product_name, const std::string& app_id,
              const std::string& program);
// Removes the entry; an absent one is fine.
Status disable(const std::string& path);

// `program` as one Exec argument: quoted and escaped as the desktop entry format requires.
std::string exec_argument(std::string_view program);
// The Exec value that starts `program`. A path with % (written %%) goes behind env: GLib looks
// the first word up before it undoes %%, and drops an entry whose program it cannot find.
std::string exec_line(std::string_view program);

}  // namespace hinto::platform::linux_autostart
