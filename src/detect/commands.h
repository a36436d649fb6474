#pragma once
// Registers `detect_game` with the system's process list; the snapshot runs on a worker.
#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "bridge/worker.h"
#include "detect_game.h"

namespace hinto {

void register_detect_commands(CommandTable& table, HostContext& ctx);

namespace detect {
// Argument errors and an empty catalogue answer at once; the snapshot and matching run on `worker`.
void add_detect_command(CommandTable& table, Worker& worker, Snapshot snapshot);
}

}  // namespace hinto
