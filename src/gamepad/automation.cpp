/*
 * Lets a test drive a virtual controller through a single command. The controller lives in a slot
 * shared with the command's handler: "attach" fills it, "press" and "release" need it filled, and
 * "detach" empties it. The turn counter is separate and can be read with no controller attached.
 */
#include "gamepad/automation.h"

#include <memory>
#include <utility>

#include "platform/gamepad_input.h"

namespace hinto::gamepad {

namespace {

using platform::PadButton;

// The names a test may use for `button`; a name not in this table is an error.
constexpr std::pair<const char*, PadButton> kButtons[] = {
    {"south", PadButton::south},     {"east", PadButton::east},      {"north", PadButton::north},
    {"west", PadButton::west},       {"up", PadButton::dpad_up},     {"down", PadButton::dpad_down},
    {"left", PadButton::dpad_left},  {"right", PadButton::dpad_right}, {"l3", PadButton::left_stick},
    {"r3", PadButton::right_stick},  {"start", PadButton::other},
};

}  // namespace

// A function-local static, so the counter exists from its first use, whichever of the command or
// the monitor's hook comes first.
std::atomic<std::uint64_t>& monitor_turns() {
  static std::atomic<std::uint64_t> turns{0};
  return turns;
}

void add_automation_command(CommandTable& table) {
  // A shared pointer to an owning pointer: copies of the handler share one slot, and the slot can
  // be empty.
  auto pad = std::make_shared<std::unique_ptr<platform::VirtualGamepad>>();
  table.add("automation_gamepad", [pad](const Args& a) -> CommandResult {
    HINTO_TRY(action, a.text("action"));
    if (action == "attach") {
      // Attaching twice keeps the first controller and still succeeds.
      if (!*pad) {
        HINTO_TRY(made, platform::attach_virtual_gamepad());
        *pad = std::move(made);
      }
      return Json(nullptr);
    }
    if (action == "turns") return Json(monitor_turns().load());
    if (action == "detach") {
      pad->reset();
      return Json(nullptr);
    }
    if (action != "press" && action != "release") return err("automation_gamepad: unknown action " + action);
    if (!*pad) return err("automation_gamepad: no virtual controller attached");
    HINTO_TRY(name, a.text("button"));
    for (auto& [n, b] : kButtons)
      if (name == n) {
        HINTO_CHECK((*pad)->set_button(b, action == "press"));
        return Json(nullptr);
      }
    return err("automation_gamepad: unknown button " + name);
  });
}

}  // namespace hinto::gamepad
