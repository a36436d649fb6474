/*
 * Turns the three commands into jobs that call one shared DiscordRpc on a worker. A bad argument
 * completes the call at once with its error and queues nothing; otherwise the job's result
 * completes it, JSON null on success.
 */
#include "commands.h"

namespace hinto {

namespace discord {
namespace {
CommandResult null_or_error(const Status& st) {
  if (!st.ok()) return err(st.error());
  return Json(nullptr);
}
}  // namespace

// The handlers hold worker by reference, so it must outlive them, while each one shares ownership
// of rpc.
void add_discord_commands(CommandTable& table, Worker& worker, std::shared_ptr<DiscordRpc> rpc) {
  table.add_async("rpc_init", [&worker, rpc](const Args& args, Completion done) {
    auto client_id = args.text("clientId");
    if (!client_id) return done(err(client_id.error()));
    worker.run([rpc, id = *client_id] { return null_or_error(rpc->init(id)); }, std::move(done));
  });
  table.add_async("rpc_set", [&worker, rpc](const Args& args, Completion done) {
    // The outer result carries an argument error; the optional inside it goes on to set, where an
    // empty one leaves the line out.
    auto details = args.optional_text("details");
    if (!details) return done(err(details.error()));
    auto state = args.optional_text("stateText");
    if (!state) return done(err(state.error()));
    worker.run([rpc, d = *details, s = *state] { return null_or_error(rpc->set(d, s)); }, std::move(done));
  });
  table.add_async("rpc_clear", [&worker, rpc](const Args&, Completion done) {
    worker.run([rpc] { return null_or_error(rpc->clear()); }, std::move(done));
  });
}
}  // namespace discord

void register_discord_commands(CommandTable& table, HostContext& ctx) {
  discord::add_discord_commands(
      table, ctx.make_worker("discord"),
      std::make_shared<discord::DiscordRpc>(platform::connect_discord_ipc, platform::current_process_id()));
}

}  // namespace hinto
