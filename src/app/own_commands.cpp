#include "app/commands.h"
#include "app/gamepad_state.h"
#include "platform/speech_settings.h"

namespace hinto {

void register_gamepad_switch_commands(CommandTable& table, HostContext& ctx) {
  GamepadState& state = ctx.gamepad_state();
  table.add("set_gamepad_enabled", [&state](const Args& args) -> CommandResult {
    HINTO_TRY(enabled, args.boolean("enabled"));
    state.enabled.store(enabled);
    return Json(nullptr);
  });
  table.add("set_gamepad_capture", [&state](const Args& args) -> CommandResult {
    HINTO_TRY(capture, args.boolean("capture"));
    state.capture.store(capture);
    return Json(nullptr);
  });
}

void register_speech_settings_command(CommandTable& table, HostContext&) {
  table.add("open_speech_settings", [](const Args&) -> CommandResult {
    HINTO_CHECK(open_speech_settings());
    return Json(nullptr);
  });
}

}  // namespace hinto
