#pragma once
// Registers rpc_init, rpc_set and rpc_clear around one DiscordRpc that lives as long as the
// table. Arguments are read at once; the socket work runs, in call order, on one worker.
#include <memory>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "bridge/worker.h"
#include "discord_rpc.h"

namespace hinto {

void register_discord_commands(CommandTable& table, HostContext& ctx);

namespace discord {
void add_discord_commands(CommandTable& table, Worker& worker, std::shared_ptr<DiscordRpc> rpc);
}

}  // namespace hinto
