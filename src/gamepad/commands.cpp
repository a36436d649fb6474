/*
 * Connects the gamepad commands to the monitor thread. Both use the one GamepadState of the
 * process: the switch commands store into its atomics and the monitor reads them on its next turn.
 * A failure to open the controller library travels the other way, through a record guarded by a
 * mutex, which gamepad_status reads.
 */
#include "gamepad/commands.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "gamepad/automation.h"
#include "platform/gamepad_input.h"

namespace hinto {

namespace gamepad {

namespace {
// Why the monitor could not open the controller library, once it has said so.
struct Support {
  // Written on the monitor thread and read by the command, so both hold this mutex.
  std::mutex mutex;
  std::optional<std::string> missing;
};
Support& support() {
  static Support s;
  return s;
}
}  // namespace

void add_status_command(CommandTable& table) {
  table.add("gamepad_status", [](const Args&) -> CommandResult {
    std::lock_guard lock(support().mutex);
    // Also the answer before the monitor has tried to open the library: support is assumed until a
    // failure is reported.
    if (!support().missing) return Json{{"supported", true}};
    return Json{{"supported", false}, {"reason", *support().missing}};
  });
}

void report_missing_support(const std::string& reason) {
  {
    // The lock covers only the store, so a slow standard error does not hold up gamepad_status.
    std::lock_guard lock(support().mutex);
    support().missing = reason;
  }
  std::fprintf(stderr, "hinto: no gamepad support: %s\n", reason.c_str());
}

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

// The callbacks keep a reference to `ctx`, so it must outlive the returned monitor. Turns are
// counted only under automation; otherwise the hook is empty and the monitor skips it.
std::unique_ptr<Monitor> start_monitor(HostContext& ctx) {
  auto monitor = std::make_unique<Monitor>(
      *program_state(), [] { return platform::open_gamepad_input(); },
      [&ctx](std::string_view event, const nlohmann::json& payload) { ctx.emit(std::string(event), payload); },
      report_missing_support,
      ctx.automation() ? std::function<void()>([] { monitor_turns().fetch_add(1); }) : nullptr);
  monitor->start();
  return monitor;
}
}  // namespace gamepad

void register_gamepad_commands(CommandTable& table, HostContext& ctx) {
  gamepad::add_switch_commands(table, gamepad::program_state());
  gamepad::add_status_command(table);
  if (ctx.automation()) gamepad::add_automation_command(table);
}

}  // namespace hinto
