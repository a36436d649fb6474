// The Linux single-instance lock: a lock file held for the life of the primary and a Unix
// socket beside it, named after the application identifier, in a folder that is ours alone.
#pragma once

#include <optional>
#include <string>

namespace hinto::platform::linux_single {

// $XDG_RUNTIME_DIR when set; else <$TMPDIR or /tmp>/hinto-<uid>, created 0700 and used only when
// it is a real folder (no symbolic link) owned by us with no access for others. None otherwise.
std::optional<std::string> lock_folder();

}  // namespace hinto::platform::linux_single
