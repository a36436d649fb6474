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

// The pause after each turn. A wake-up costs more than reading the controller, so the monitor
// turns quickly only while the controller is in use (a press, or the sticks held) and slows down
// once it has been quiet for a while; with no controller it only watches, once a second, for one
// being plugged in (the overlay may sit hidden for hours with none).
class Cadence {
 public:
  static constexpr int kActiveMs = 16;
  static constexpr int kRestingMs = 40;
  static constexpr int kEmptyMs = 1000;
  static constexpr int kQuietTurnsToRest = 180;  // about three seconds of quick turns

  int after_turn(bool connected, bool input_seen);

 private:
  int quiet_turns_ = kQuietTurnsToRest;  // a fresh monitor starts resting
};

}  // namespace hinto::gamepad
