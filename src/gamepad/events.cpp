/*
 * Decides, from plain values and a little stored state, which presses become navigation, when a
 * held stick pair summons, and how long to pause between turns.
 */
#include "gamepad/events.h"

namespace hinto::gamepad {

using platform::PadButton;

std::optional<std::string_view> nav_for_press(PadButton button, bool enabled, bool capture) {
  if (!enabled || !capture) return std::nullopt;
  switch (button) {
    case PadButton::south: return "confirm";
    case PadButton::east: return "back";
    case PadButton::dpad_up: return "up";
    case PadButton::dpad_down: return "down";
    case PadButton::dpad_left: return "left";
    case PadButton::dpad_right: return "right";
    default: return std::nullopt;
  }
}

// Held for three turns gives true, false, false; one turn released or disabled re-arms it.
bool SummonLatch::turn(bool enabled, bool held) {
  if (!enabled || !held) {
    latched_ = false;
    return false;
  }
  bool fire = !latched_;
  latched_ = true;
  return fire;
}

// Input gives 16 ms pauses until the 180th quiet turn in a row, which returns 40. Losing the
// controller sets the count to its limit, so one plugged in later starts at the resting pace.
int Cadence::after_turn(bool connected, bool input_seen) {
  if (!connected) {
    quiet_turns_ = kQuietTurnsToRest;
    return kEmptyMs;
  }
  if (input_seen) quiet_turns_ = 0;
  else if (quiet_turns_ < kQuietTurnsToRest) ++quiet_turns_;
  return quiet_turns_ < kQuietTurnsToRest ? kActiveMs : kRestingMs;
}

}  // namespace hinto::gamepad
