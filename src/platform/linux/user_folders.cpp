// XDG base folders (XDG_DATA_HOME, XDG_CONFIG_HOME) under the home folder ($HOME, else the
// password database's entry).
#include "platform/user_folders.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace hinto::platform {

namespace {

// $VAR when it is an absolute path (the XDG rule: relative values are ignored), else ~/`fallback`.
std::string xdg_base(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;
  return home_folder() + "/" + fallback;
}

}  // namespace

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string user_data_folder() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
std::string user_config_folder() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

}  // namespace hinto::platform
