#include "app/commands.h"
#include "detect/commands.h"
#include "discord/commands.h"
#include "capture/commands.h"
#include "gamepad/automation.h"
#include "steam/commands.h"
#include "autostart/commands.h"
#include "update/commands.h"

// Each capability adds its header here and one line below.

namespace hinto {

void register_all_commands(CommandTable& table, HostContext& ctx) {
  register_gamepad_switch_commands(table, ctx);
  register_speech_settings_command(table, ctx);
  register_detect_commands(table, ctx);
  register_discord_commands(table, ctx);
  register_capture_commands(table, ctx);
  register_gamepad_automation(table, ctx);
  register_steam_commands(table, ctx);
  register_autostart_commands(table, ctx);
  register_update_commands(table, ctx);
}

}  // namespace hinto
