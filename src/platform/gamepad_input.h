#pragma once
// Game controllers seen through the standard layout (face buttons by position, D-pad, sticks).
#include <memory>
#include <string>

#include "base/result.h"

namespace hinto::platform {

enum class PadButton { south, east, north, west, dpad_up, dpad_down, dpad_left, dpad_right, left_stick, right_stick, other };

// The connected controllers of one process. Used from one thread only.
class GamepadInput {
 public:
  virtual ~GamepadInput() = default;
  // Reads what the devices have reported since the last call (button presses, controllers
  // connected or gone). Cheap when nothing happened.
  virtual void poll() = 0;
  // Takes the oldest pending button press; false when none is pending. Releases, stick and
  // trigger movements and connection changes never come out of here.
  virtual bool next_press(PadButton& button) = 0;
  // Drops every pending press (input that arrived while nobody listened).
  virtual void drop_pending() = 0;
  // The controllers connected now.
  virtual int connected() const = 0;
  // True when at least one connected controller holds both stick buttons at this moment.
  virtual bool both_sticks_held() const = 0;
};

// Opens the system's game-controller library with its controller database. Fails with a reason
// when the library is missing or cannot start.
Result<std::unique_ptr<GamepadInput>> open_gamepad_input();

// A controller that exists only inside this process (tests and automation). The input library
// sees it like a plugged-in gamepad. Any thread.
class VirtualGamepad {
 public:
  virtual ~VirtualGamepad() = default;
  virtual Status set_button(PadButton button, bool pressed) = 0;
};

Result<std::unique_ptr<VirtualGamepad>> attach_virtual_gamepad();

}  // namespace hinto::platform
