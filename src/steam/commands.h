#pragma once
// Registers `scan_steam_library` over the platform's Steam roots and its bounded file reads.
#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "steam/scanner.h"

namespace hinto {

void register_steam_commands(CommandTable& table, HostContext& ctx);

namespace steam {
// The command's handler over a file access and a source of roots (tests pass their own).
CommandResult scan_command(const std::vector<std::string>& roots, const FileAccess& fs);
// The system's file access: existence as the file system reports it; reading only a regular
// file of at most kMaxListBytes, never waiting on a pipe or device.
const FileAccess& system_files();
// Steam's list of a few hundred lines; a file far larger is not Steam's.
inline constexpr std::size_t kMaxListBytes = std::size_t(16) << 20;
}  // namespace steam

}  // namespace hinto
