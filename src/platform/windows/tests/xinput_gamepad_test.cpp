// XInput as Wine offers it (the library loads; no controller is plugged in here) and controllers of
// this process read through the same state comparison as the four XInput slots.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gamepad_input.h"

namespace hinto::platform {
namespace {

std::vector<PadButton> presses(GamepadInput& in) {
  in.poll();
  std::vector<PadButton> out;
  PadButton b;
  while (in.next_press(b)) out.push_back(b);
  return out;
}

TEST(XInputGamepad, OpensWithNoControllerPluggedIn) {
  auto in = open_gamepad_input();
  ASSERT_TRUE(in.ok()) << in.error();
  (*in)->poll();
  EXPECT_EQ((*in)->connected(), 0);
  EXPECT_FALSE((*in)->both_sticks_held());
  EXPECT_TRUE(presses(**in).empty());
}

TEST(XInputGamepad, PressesAreButtonsThatWentDownWhateverHappenedBetweenReads) {
  auto in = open_gamepad_input();
  ASSERT_TRUE(in.ok()) << in.error();
  auto pad = attach_virtual_gamepad();
  ASSERT_TRUE(pad.ok()) << pad.error();
  (*in)->poll();
  ASSERT_EQ((*in)->connected(), 1);

  // A tap between two reads is one press; a held button is not pressed again.
  ASSERT_TRUE((*pad)->set_button(PadButton::south, true).ok());
  ASSERT_TRUE((*pad)->set_button(PadButton::south, false).ok());
  ASSERT_TRUE((*pad)->set_button(PadButton::dpad_left, true).ok());
  EXPECT_EQ(presses(**in), (std::vector{PadButton::south, PadButton::dpad_left}));
  EXPECT_TRUE(presses(**in).empty());
  ASSERT_TRUE((*pad)->set_button(PadButton::dpad_left, false).ok());
  EXPECT_TRUE(presses(**in).empty());  // releases are not presses

  for (PadButton b : {PadButton::east, PadButton::north, PadButton::west, PadButton::dpad_up, PadButton::dpad_down,
                      PadButton::dpad_right, PadButton::other}) {
    ASSERT_TRUE((*pad)->set_button(b, true).ok());
    ASSERT_TRUE((*pad)->set_button(b, false).ok());
    EXPECT_EQ(presses(**in), std::vector{b});
  }

  // Both sticks: held while both are down, in either order.
  ASSERT_TRUE((*pad)->set_button(PadButton::right_stick, true).ok());
  (*in)->poll();
  EXPECT_FALSE((*in)->both_sticks_held());
  ASSERT_TRUE((*pad)->set_button(PadButton::left_stick, true).ok());
  (*in)->poll();
  EXPECT_TRUE((*in)->both_sticks_held());
  ASSERT_TRUE((*pad)->set_button(PadButton::right_stick, false).ok());
  (*in)->poll();
  EXPECT_FALSE((*in)->both_sticks_held());

  // Pending presses can be dropped; a controller that goes away is no longer counted.
  ASSERT_TRUE((*pad)->set_button(PadButton::south, true).ok());
  (*in)->poll();
  (*in)->drop_pending();
  PadButton b;
  EXPECT_FALSE((*in)->next_press(b));
  pad->reset();
  (*in)->poll();
  EXPECT_EQ((*in)->connected(), 0);
}

}  // namespace
}  // namespace hinto::platform
