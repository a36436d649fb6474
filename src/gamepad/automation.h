// Under WebDriver automation only: a virtual controller inside the program that tests press.
#pragma once

#include <atomic>
#include <cstdint>

#include "bridge/command_table.h"

namespace hinto::gamepad {

// `automation_gamepad` with `action` "attach", "detach", "press" or "release" and, for the last
// two, `button` ("south", "east", "north", "west", "up", "down", "left", "right", "l3", "r3",
// "start"). Attaching is a hot-plug as the monitor sees it. "turns" answers how many turns the
// monitor has finished, so a test can tell that it has looked at the controllers since.
void add_automation_command(CommandTable& table);

// Counted by the monitor's after-turn hook.
std::atomic<std::uint64_t>& monitor_turns();

}  // namespace hinto::gamepad
