#pragma once
// Registers autostart.is_enabled, autostart.enable and autostart.disable.
#include "bridge/command_table.h"
#include "bridge/host_context.h"

namespace hinto {

void register_autostart_commands(CommandTable& table, HostContext& ctx);

}  // namespace hinto
