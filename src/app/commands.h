// The one place where every capability's commands enter the command table.
#pragma once

#include "bridge/command_table.h"
#include "bridge/host_context.h"

namespace hinto {

void register_all_commands(CommandTable& table, HostContext& ctx);

// Commands that belong to no capability folder.
void register_speech_settings_command(CommandTable& table, HostContext& ctx);

}  // namespace hinto
