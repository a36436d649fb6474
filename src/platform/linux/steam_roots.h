// Steam's Linux install folders under a home folder (native, then the Flatpak's).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hinto::platform::linux_steam {

std::vector<std::string> roots_in(std::string_view home);

}  // namespace hinto::platform::linux_steam
