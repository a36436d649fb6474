/*
 * Picks the path a login should start, by comparing paths as text without touching the disk.
 */
#include "autostart/autostart.h"

#include <filesystem>

namespace hinto::autostart {

namespace fs = std::filesystem;

std::string launch_program(const std::string& self, const std::string& install_root) {
  if (self.empty()) return {};
  fs::path me(self);
  fs::path versions = fs::path(install_root) / "versions";
  // With root "/r", "/r/versions/1.2/app" becomes "/r/current/app"; a program elsewhere gives a
  // relative path beginning with ".." and is returned unchanged.
  auto rel = me.lexically_relative(versions);
  if (!rel.empty() && *rel.begin() != ".." && rel.begin() != rel.end())
    return (fs::path(install_root) / "current" / me.filename()).string();
  return self;
}

}  // namespace hinto::autostart
