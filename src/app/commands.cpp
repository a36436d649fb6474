/*
 * Fills one command table by passing it, together with the shared host context, to the
 * registration function of each capability in turn; the speech settings command is the one that
 * comes from this folder.
 */
#include "app/commands.h"
#include "capture/commands.h"
#include "detect/commands.h"
#include "discord/commands.h"
#include "gamepad/commands.h"
#include "steam/commands.h"
#include "autostart/commands.h"
#include "update/commands.h"

// Each capability adds its header here and one line below.

namespace hinto {

void register_all_commands(CommandTable& table, HostContext& ctx) {
  register_gamepad_commands(table, ctx);
  register_speech_settings_command(table, ctx);
  register_detect_commands(table, ctx);
  register_discord_commands(table, ctx);
  register_capture_commands(table, ctx);
  register_steam_commands(table, ctx);
  register_autostart_commands(table, ctx);
  register_update_commands(table, ctx);
}

}  // namespace hinto
