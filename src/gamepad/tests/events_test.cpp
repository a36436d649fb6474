/*
 * Checks three decision pieces with hand-written inputs and no thread or controller: the mapping
 * from a button to a navigation payload, the latch that turns a held combination into one firing,
 * and the choice of delay after a turn. The mapping is called afresh for each table row, while the
 * latch and the cadence carry state from call to call, so the order of their steps is part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include "gamepad/events.h"

namespace hinto::gamepad {
namespace {

using platform::PadButton;

TEST(NavForPress, ReportsOnlyTheSixNavigationButtonsAndOnlyWithBothSwitchesOn) {
  const std::pair<PadButton, const char*> table[] = {
      {PadButton::south, "confirm"},   {PadButton::east, "back"},      {PadButton::dpad_up, "up"},
      {PadButton::dpad_down, "down"},  {PadButton::dpad_left, "left"}, {PadButton::dpad_right, "right"},
      {PadButton::north, nullptr},     {PadButton::west, nullptr},     {PadButton::left_stick, nullptr},
      {PadButton::right_stick, nullptr}, {PadButton::other, nullptr},
  };
  // A null payload marks a button that must give nothing even with both switches on. Each button
  // is then tried with one switch off at a time, so neither switch alone can let it through.
  for (auto [button, payload] : table) {
    auto on = nav_for_press(button, true, true);
    if (payload) {
      ASSERT_TRUE(on.has_value()) << payload;
      EXPECT_EQ(*on, payload);
    } else {
      EXPECT_FALSE(on.has_value()) << static_cast<int>(button);
    }
    EXPECT_FALSE(nav_for_press(button, true, false).has_value()) << "panel closed";
    EXPECT_FALSE(nav_for_press(button, false, true).has_value()) << "monitor off";
  }
}

TEST(SummonLatch, FiresOncePerHoldAndAgainAfterReleaseOrSwitchOff) {
  SummonLatch latch;
  // (enabled, held) per idle turn -> fired
  const std::tuple<bool, bool, bool> turns[] = {
      {true, false, false}, {true, true, true},   {true, true, false},  {true, true, false},  // held: once
      {true, false, false}, {true, true, true},                                               // released, again
      {false, true, false}, {true, true, true},                                               // off and on while held
      {false, false, false}, {false, true, false},                                            // off: never
  };
  int i = 0;
  for (auto [enabled, held, fired] : turns) EXPECT_EQ(latch.turn(enabled, held), fired) << "turn " << i++;
}

TEST(Cadence, QuickWhileInUseRestingWhenQuietSlowWithoutController) {
  // One object serves the whole test, since each expected delay depends on the turns before it.
  Cadence c;
  EXPECT_EQ(c.after_turn(true, false), Cadence::kRestingMs) << "a fresh monitor rests";
  EXPECT_EQ(c.after_turn(true, true), Cadence::kActiveMs) << "input wakes it up at once";
  // Counts from 1 because the quiet turn that reaches the limit is the one checked after the loop:
  // with a limit of 5, four quiet turns stay active and the fifth rests.
  for (int i = 1; i < Cadence::kQuietTurnsToRest; ++i) ASSERT_EQ(c.after_turn(true, false), Cadence::kActiveMs) << i;
  EXPECT_EQ(c.after_turn(true, false), Cadence::kRestingMs) << "quiet long enough";
  EXPECT_EQ(c.after_turn(true, true), Cadence::kActiveMs);
  EXPECT_EQ(c.after_turn(false, true), Cadence::kEmptyMs) << "unplugged";
  EXPECT_EQ(c.after_turn(true, false), Cadence::kRestingMs) << "plugged in again: resting until used";
}

}  // namespace
}  // namespace hinto::gamepad
