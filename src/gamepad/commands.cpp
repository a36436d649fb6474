#include "gamepad/commands.h"

#include <cstdio>

#include "gamepad/automation.h"
#include "platform/gamepad_input.h"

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

std::shared_ptr<GamepadState> program_state() {
  static const auto state = std::make_shared<GamepadState>();
  return state;
}

std::unique_ptr<Monitor> start_monitor(HostContext& ctx) {
  auto monitor = std::make_unique<Monitor>(
      *program_state(), [] { return platform::open_gamepad_input(); },
      [&ctx](std::string_view event, const nlohmann::json& payload) { ctx.emit(std::string(event), payload); },
      [](const std::string& reason) { std::fprintf(stderr, "hinto: no gamepad support: %s\n", reason.c_str()); },
      ctx.automation() ? std::function<void()>([] { monitor_turns().fetch_add(1); }) : nullptr);
  monitor->start();
  return monitor;
}
}  // namespace gamepad

void register_gamepad_commands(CommandTable& table, HostContext& ctx) {
  gamepad::add_switch_commands(table, gamepad::program_state());
  if (ctx.automation()) gamepad::add_automation_command(table);
}

}  // namespace hinto
