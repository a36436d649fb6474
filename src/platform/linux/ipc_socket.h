#pragma once
// Discord's local IPC on Linux: Unix stream sockets named discord-ipc-N.
#include <string>
#include <vector>

namespace hinto::platform::linux_ipc {

// Candidate socket paths, in the order they are tried: for N = 0…9, each base folder
// ($XDG_RUNTIME_DIR, $TMPDIR, /tmp; unset or empty variables skipped) directly and in the
// Flatpak and Snap sub-folders of the Discord packages. Null arguments mean unset.
std::vector<std::string> discord_ipc_paths(const char* xdg_runtime_dir, const char* tmpdir);

}  // namespace hinto::platform::linux_ipc
