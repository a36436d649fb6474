/*
 * Registers the command that opens the system's speech settings, answering null or the platform's
 * error.
 */
#include "app/commands.h"
#include "platform/opener.h"

namespace hinto {

void register_speech_settings_command(CommandTable& table, HostContext&) {
  table.add("open_speech_settings", [](const Args&) -> CommandResult {
    HINTO_CHECK(platform::open_speech_settings());
    return Json(nullptr);
  });
}

}  // namespace hinto
