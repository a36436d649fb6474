#pragma once
// Registers `detect_game` with the system's process list.
#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "detect_game.h"

namespace hinto {

void register_detect_commands(CommandTable& table, HostContext& ctx);

namespace detect {
void add_detect_command(CommandTable& table, Snapshot snapshot);
}

}  // namespace hinto
