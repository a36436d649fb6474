#include "app/commands.h"

// Each capability adds its header here and one line below.

namespace hinto {

void register_all_commands(CommandTable& table, HostContext& ctx) {
  register_gamepad_switch_commands(table, ctx);
  register_speech_settings_command(table, ctx);
}

}  // namespace hinto
