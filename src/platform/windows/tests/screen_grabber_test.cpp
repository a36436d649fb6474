// The grabber against the real window system: a window of ours paints a known grid over the first
// screen and the grab must give those pixels back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/screen_grabber.h"
#include "platform/windows/tests/message_pump.h"
#include "platform/windows/tests/painted_window.h"

namespace hinto::platform {
namespace {

using win::testing::grid_colour;
using win::testing::pump_until;

// Pixels of the frame that differ from the grid by more than `tolerance`, counted away from the
// block borders.
long grid_mismatches(const ScreenFrame& f, int tolerance) {
  long wrong = 0;
  for (int y = 0; y < f.height; y += 3)
    for (int x = 0; x < f.width; x += 3) {
      int bx = x * 4 / f.width, by = y * 4 / f.height;
      int ex = x * 4 % f.width, ey = y * 4 % f.height;
      if (ex < 16 || ex > f.width - 16 || ey < 16 || ey > f.height - 16) continue;  // near a border
      const std::uint8_t* p = f.data + y * f.stride + x * 4;
      win::testing::Colour want = grid_colour(bx, by);
      if (std::abs(p[f.red] - want.r) > tolerance || std::abs(p[f.green] - want.g) > tolerance ||
          std::abs(p[f.blue] - want.b) > tolerance)
        ++wrong;
    }
  return wrong;
}

class WindowsCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowsScreenGrabber lister;
    std::string error;
    ASSERT_TRUE(lister.listScreens(screens_, error)) << error;
    ASSERT_FALSE(screens_.empty());
    const ScreenArea& s = screens_[0];
    window_ = std::make_unique<win::testing::PaintedWindow>(s.x, s.y, s.width, s.height);
    ASSERT_TRUE(window_->ok());
  }

  // Grabs until the grid is on the screen (the window system shows the window when it gets to it).
  void expect_grid(WindowsScreenGrabber& grabber, ScreenFrame& frame) {
    std::string error;
    long wrong = -1;
    bool shown = pump_until([&] {
      if (!grabber.grab(screens_[0], frame, error)) return true;
      wrong = grid_mismatches(frame, 2);
      return wrong == 0;
    });
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(shown) << wrong << " pixels differ from the painted grid";
    EXPECT_EQ(frame.width, screens_[0].width);
    EXPECT_EQ(frame.height, screens_[0].height);
  }

  std::vector<ScreenArea> screens_;
  std::unique_ptr<win::testing::PaintedWindow> window_;
};

TEST_F(WindowsCapture, FirstScreenIsTheWholePrimaryDisplay) {
  EXPECT_EQ(screens_[0].x, 0);
  EXPECT_EQ(screens_[0].y, 0);
  EXPECT_EQ(screens_[0].width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(screens_[0].height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_FALSE(screens_[0].name.empty());
}

TEST_F(WindowsCapture, GdiCopyGivesThePaintedPixels) {
  WindowsScreenGrabber grabber({.allow_duplication = false});
  ScreenFrame frame;
  // Twice: the second grab reuses the bitmap of the first.
  for (int round = 0; round < 2; ++round) {
    expect_grid(grabber, frame);
    EXPECT_FALSE(grabber.last_grab_used_duplication());
  }
}

TEST_F(WindowsCapture, DefaultGrabberFallsBackToGdiWhenDuplicationIsMissing) {
  WindowsScreenGrabber grabber;
  ScreenFrame frame;
  expect_grid(grabber, frame);
  if (grabber.last_grab_used_duplication()) {
    EXPECT_TRUE(grabber.duplication_unavailable_reason().empty());
  } else {
    // Wine has no desktop duplication: the reason is kept, the pixels came from GDI.
    EXPECT_FALSE(grabber.duplication_unavailable_reason().empty());
    std::printf("desktop duplication unavailable: %s\n", grabber.duplication_unavailable_reason().c_str());
  }
  expect_grid(grabber, frame);
}

TEST_F(WindowsCapture, EmptyAreaFails) {
  WindowsScreenGrabber grabber;
  ScreenFrame frame;
  std::string error;
  EXPECT_FALSE(grabber.grab(ScreenArea{"none", 0, 0, 0, 0}, frame, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace hinto::platform
