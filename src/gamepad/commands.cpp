#include "gamepad/commands.h"

namespace hinto {

namespace gamepad {
void add_switch_commands(CommandTable& table, std::shared_ptr<GamepadState> state) {
  table.add("set_gamepad_enabled", [state](const Args& args) -> CommandResult {
    HINTO_TRY(enabled, args.boolean("enabled"));
    state->enabled.store(enabled);
    return Json(nullptr);
  });
  table.add("set_gamepad_capture", [state](const Args& args) -> CommandResult {
    HINTO_TRY(capture, args.boolean("capture"));
    state->capture.store(capture);
    return Json(nullptr);
  });
}
}  // namespace gamepad

void register_gamepad_commands(CommandTable& table, HostContext&) {
  gamepad::add_switch_commands(table, std::make_shared<GamepadState>());
}

}  // namespace hinto
