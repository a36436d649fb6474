// The program's own installation: what kind it is, where the per-user install lives, and how a
// verified update takes the running version's place. One implementation per platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hinto::platform {

enum class InstallKind {
  system_package,  // installed and updated by the system's package manager: the updater stands aside
  per_user,        // a version of the per-user install, started through its stable launch path
  standalone,      // anything else (a build, a copy run where it was unpacked): updates go per user
};

// The per-user install folder of the application `app_id` (also its data folder).
std::string install_root(const std::string& app_id);
// How the running program was installed; `root` is install_root().
InstallKind install_kind(const std::string& root);
// Names of this machine's entry in an update manifest, most specific first.
std::vector<std::string> update_targets();
// Bytes free for new files in the folder `path` (or its nearest existing parent); none if unknown.
std::optional<std::uint64_t> free_space(const std::string& path);

// A new private folder under `root` for one update (made with the parents it needs).
Result<std::string> make_staging(const std::string& root);
// Removes a folder tree the updater made; errors are ignored.
void remove_tree(const std::string& path);

struct UpdatePayload {
  std::string root;     // install_root()
  std::string staging;  // from make_staging(); the caller removes it afterwards
  std::string file;     // the downloaded update, its signature verified, inside `staging`
  std::string version;  // the offered version ("1.2.0"); names the new version
  std::string program;  // the program's file name
};
// Accepts or refuses the version that the update itself declares.
using DeclaredVersionCheck = std::function<Status(std::string_view declared)>;

// What follows a successful install_update.
struct Installed {
  std::string program;  // the program a restart starts (empty when an installer restarts it)
  // An installer was started: it waits for this program to end, puts the new version in place and
  // starts it itself, so a restart only ends this program.
  bool installer_restarts = false;
};

// Puts a verified update in place, or hands it to the system's installer. In place (Linux): only
// the new version and the running one (the fallback) are kept afterwards; on failure nothing of
// the new version is left behind and the running version stays the one that starts. Through an
// installer (Windows): the installer's declared version is checked, then it is started.
Result<Installed> install_update(const UpdatePayload& update, const DeclaredVersionCheck& check);

}  // namespace hinto::platform
