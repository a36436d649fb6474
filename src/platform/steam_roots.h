// Where Steam is installed on this system.
#pragma once

#include <string>
#include <vector>

namespace hinto::platform {

// Steam's possible install folders for this user, in the order they are tried.
std::vector<std::string> steam_roots();

}  // namespace hinto::platform
