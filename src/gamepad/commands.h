#pragma once
// The gamepad switches the client sets (set_gamepad_enabled, set_gamepad_capture) and the state
// they share with the gamepad monitor.
#include <memory>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "gamepad/gamepad_state.h"

namespace hinto {

void register_gamepad_commands(CommandTable& table, HostContext& ctx);

namespace gamepad {
void add_switch_commands(CommandTable& table, std::shared_ptr<GamepadState> state);
}

}  // namespace hinto
