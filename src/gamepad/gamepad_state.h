// The two switches shared between the UI thread and the gamepad monitor thread.
#pragma once

#include <atomic>

namespace hinto {

struct GamepadState {
  std::atomic<bool> enabled{false};  // the monitor reports buttons at all
  std::atomic<bool> capture{false};  // the quick panel is open and takes navigation presses
};

}  // namespace hinto
