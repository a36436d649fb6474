#pragma once
// Registers `scan_steam_library` with the real file system and the Linux Steam roots.
#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "steam/scanner.h"

namespace hinto {

void register_steam_commands(CommandTable& table, HostContext& ctx);

namespace steam {
// The command's handler over a file access and a source of roots (tests pass their own).
CommandResult scan_command(const std::vector<std::string>& roots, const FileAccess& fs);
// The system's file access: existence as the file system reports it, reading with errno texts.
const FileAccess& system_files();
// The roots under the user's home folder ($HOME, else the password database's entry).
std::vector<std::string> user_roots();
}  // namespace steam

}  // namespace hinto
