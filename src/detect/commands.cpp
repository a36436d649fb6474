#include "commands.h"

#include "platform/process_list.h"

namespace hinto {

namespace detect {
void add_detect_command(CommandTable& table, Worker& worker, Snapshot snapshot) {
  table.add_async("detect_game", [&worker, snapshot = std::move(snapshot)](const Args& args, Completion done) {
    auto records = read_games(args);
    if (!records) return done(err(records.error()));
    if (records->empty()) return done(Json(nullptr));
    // The worker reads its own copy: the call's arguments end with the call.
    worker.run([snapshot, raw = args.raw()] { return detect_game_command(Args("detect_game", raw), snapshot); },
               std::move(done));
  });
}
}  // namespace detect

void register_detect_commands(CommandTable& table, HostContext& ctx) {
  detect::add_detect_command(table, ctx.make_worker("detect"), platform::process_names);
}

}  // namespace hinto
