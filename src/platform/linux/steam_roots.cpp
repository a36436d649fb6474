/*
 * Builds the candidate folders by joining strings; whether they exist is not checked here.
 */
#include "platform/steam_roots.h"

#include "platform/linux/steam_roots.h"
#include "platform/user_folders.h"

namespace hinto::platform {

namespace linux_steam {

// Trailing slashes are cut first, so "/home/p//" gives "/home/p/.steam/steam".
std::vector<std::string> roots_in(std::string_view home) {
  std::string h(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return {h + "/.steam/steam", h + "/.local/share/Steam", h + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
}

}  // namespace linux_steam

std::vector<std::string> steam_roots() { return linux_steam::roots_in(home_folder()); }

}  // namespace hinto::platform
