#include "commands.h"

namespace hinto {

namespace discord {
void add_discord_commands(CommandTable& table, std::shared_ptr<DiscordRpc> rpc) {
  table.add("rpc_init", [rpc](const Args& args) -> CommandResult {
    HINTO_TRY(client_id, args.text("clientId"));
    HINTO_CHECK(rpc->init(client_id));
    return Json(nullptr);
  });
  table.add("rpc_set", [rpc](const Args& args) -> CommandResult {
    HINTO_TRY(details, args.optional_text("details"));
    HINTO_TRY(state, args.optional_text("stateText"));
    HINTO_CHECK(rpc->set(details, state));
    return Json(nullptr);
  });
  table.add("rpc_clear", [rpc](const Args&) -> CommandResult {
    HINTO_CHECK(rpc->clear());
    return Json(nullptr);
  });
}
}  // namespace discord

void register_discord_commands(CommandTable& table, HostContext&) {
  discord::add_discord_commands(
      table, std::make_shared<discord::DiscordRpc>(platform::connect_discord_ipc, platform::current_process_id()));
}

}  // namespace hinto
