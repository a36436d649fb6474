// The per-user install the updater replaces: <root>/versions/<version>/ holds each unpacked
// release, <root>/current links to the one that runs, <root>/current/hinto is the program.
#pragma once

#include <string>

#include "base/result.h"
#include "update/semver.h"

namespace hinto::update {

// An XDG base folder: $VAR when it is an absolute path, else $HOME/`home_relative`.
std::string xdg_base(const char* var, const char* home_relative);
// $XDG_DATA_HOME/<app id> (or ~/.local/share/<app id>).
std::string install_root(const std::string& app_id);

// Unpacks a verified archive (gzip tar whose top level holds `program` and a VERSION file equal to
// `version`) into a new version folder, checks it, then switches `current` to it atomically.
// Answers the path of the new program. On failure nothing of the new version is left behind and
// `current` is unchanged. `staging` is a folder under `root` that the caller removes afterwards.
Result<std::string> install_archive(const std::string& root, const std::string& staging, const std::string& archive,
                                    const Version& version, const std::string& program);

// A fresh private folder under `root` for one download (created with the parents it needs).
Result<std::string> make_staging(const std::string& root);
// Removes a folder tree; errors are ignored (it is only ever our own staging or version folder).
void remove_tree(const std::string& path);

}  // namespace hinto::update
