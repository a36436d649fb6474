#pragma once
// Registers updater.check and updater.download_and_install; their work runs on a worker.
#include "bridge/command_table.h"
#include "bridge/host_context.h"

namespace hinto {

void register_update_commands(CommandTable& table, HostContext& ctx);

}  // namespace hinto
