#pragma once
// The gamepad capability: the two switches the client sets (set_gamepad_enabled,
// set_gamepad_capture), the automation controller under WebDriver, and the monitor thread that
// reads the same switches.
#include <memory>
#include <string>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "gamepad/gamepad_state.h"
#include "gamepad/monitor.h"

namespace hinto {

void register_gamepad_commands(CommandTable& table, HostContext& ctx);

namespace gamepad {
void add_switch_commands(CommandTable& table, std::shared_ptr<GamepadState> state);
// gamepad_status: {supported: true}, or {supported: false, reason} once the monitor found the
// controller library missing (the settings show it).
void add_status_command(CommandTable& table);
// The monitor's report that the library cannot be opened: kept for gamepad_status and written,
// as the host's one line of its own, to standard error.
void report_missing_support(const std::string& reason);
// The switches of this process, shared by the commands and the monitor.
std::shared_ptr<GamepadState> program_state();
// Starts the monitor over the process's switches; its events go to the client. Stops (joining
// its thread) when destroyed.
std::unique_ptr<Monitor> start_monitor(HostContext& ctx);
}  // namespace gamepad

}  // namespace hinto
