#include "commands.h"

#include "platform/process_snapshot.h"

namespace hinto {

namespace detect {
void add_detect_command(CommandTable& table, Snapshot snapshot) {
  table.add("detect_game", [snapshot = std::move(snapshot)](const Args& args) {
    return detect_game_command(args, snapshot);
  });
}
}  // namespace detect

void register_detect_commands(CommandTable& table, HostContext&) {
  detect::add_detect_command(table, platform::process_names);
}

}  // namespace hinto
