#pragma once
// The gamepad capability: the two switches the client sets (set_gamepad_enabled,
// set_gamepad_capture), the automation controller under WebDriver, and the monitor thread that
// reads the same switches.
#include <memory>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "gamepad/gamepad_state.h"
#include "gamepad/monitor.h"

namespace hinto {

void register_gamepad_commands(CommandTable& table, HostContext& ctx);

namespace gamepad {
void add_switch_commands(CommandTable& table, std::shared_ptr<GamepadState> state);
// The switches of this process, shared by the commands and the monitor.
std::shared_ptr<GamepadState> program_state();
// Starts the monitor over the process's switches; its events go to the client. Stops (joining
// its thread) when destroyed.
std::unique_ptr<Monitor> start_monitor(HostContext& ctx);
}  // namespace gamepad

}  // namespace hinto
