// Start with the system: which program a login should start (the entry itself is the platform's).
#pragma once

#include <string>

namespace hinto::autostart {

// The program a login should start, given our own executable `self`: the per-user install's
// stable `current` link when we run from one of its version folders, else `self`.
std::string launch_program(const std::string& self, const std::string& install_root);

}  // namespace hinto::autostart
