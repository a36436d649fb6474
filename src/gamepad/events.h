// What the gamepad monitor turns controller input into: the rules without any device or thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/gamepad_input.h"

namespace hinto::gamepad {

inline constexpr std::string_view kNavEvent = "gamepad://nav";
inline constexpr std::string_view kSummonEvent = "gamepad://summon";

// The "gamepad://nav" payload for a press, or nothing when the press is not reported: the monitor
// is off, the quick panel is closed (no capture) or the button does not navigate.
std::optional<std::string_view> nav_for_press(platform::PadButton button, bool enabled, bool capture);

// Both stick buttons held together summon once; the next summon needs them released everywhere
// (or the monitor switched off) first.
class SummonLatch {
 public:
  // One idle turn: true when "gamepad://summon" is to be emitted now.
  bool turn(bool enabled, bool held);
  bool latched() const { return latched_; }

 private:
  bool latched_ = false;
};

}  // namespace hinto::gamepad
