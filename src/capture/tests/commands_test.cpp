/*
 * Runs the two screenshot commands against a fake host and a fake grabber that note their steps in
 * one log, so a test can compare the exact order of window and capture steps. captureScreen has to
 * hide the window, take the shot and bring the window back, after a failure as well as after a
 * success. The silent command must leave the window alone and instead blacken the part of the shot
 * that it covers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/testing/ui_loop.h"
#include "commands.h"
#include "testkit.h"

namespace hinto::capture {
namespace {

using Log = std::vector<std::string>;
using testing::FakeHost;

// One 64×36 screen, or none, or a failing grab; every step lands in the shared log.
class LoggingGrabber final : public platform::ScreenGrabber {
 public:
  // The log is kept by reference, so the host has to outlive the grabber. A non-empty grabError
  // makes each grab fail with that text.
  LoggingGrabber(FakeHost& log, int screens, std::string grabError = {})
      : log_(log), screens_(screens), grabError_(std::move(grabError)), picture_(testkit::gridPicture(64, 36)) {}
  bool listScreens(std::vector<platform::ScreenArea>& out, std::string&) override {
    log_.note("list");
    // A count of 0 gives an empty list together with a true return, which is a different case from
    // a listing that fails.
    out.assign(std::size_t(screens_), platform::ScreenArea{"only", 0, 0, 64, 36});
    return true;
  }
  bool grab(const platform::ScreenArea&, platform::ScreenFrame& frame, std::string& error) override {
    log_.note("grab");
    if (!grabError_.empty()) return error = grabError_, false;
    // The frame borrows the bytes of picture_, so it is valid only while this grabber lives. 64 *
    // 4 is the length of a row in bytes, and 2, 1, 0 are the offsets of red, green and blue.
    frame = {picture_.bytes.data(), 64, 36, 64 * 4, 2, 1, 0};
    return true;
  }

 private:
  FakeHost& log_;
  int screens_;
  std::string grabError_;
  testkit::Picture picture_;
};

TEST(CaptureScreenCommand, HidesForTheShotAndAlwaysComesBackShownAndFocused) {
  struct Case { const char* what; int screens; std::string grabError; bool hiddenBefore; const char* error; };
  const Case cases[] = {
      {"success", 1, "", false, nullptr},
      {"no screens", 0, "", false, "no screens found"},
      {"grab fails", 1, "screen capture failed: BadMatch (invalid parameter attributes)", false,
       "screen capture failed: BadMatch (invalid parameter attributes)"},
      {"window hidden before the call", 1, "", true, nullptr},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // The checks below expect both flags to be true at the end even where they start as false
    // here.
    host.visible = host.focused = !c.hiddenBefore;
    auto grabber = std::make_shared<LoggingGrabber>(host, c.screens, c.grabError);
    Worker& worker = host.make_worker("capture");
    std::optional<CommandResult> answer;
    captureScreen(host, worker, grabber, [&](CommandResult r) { answer.emplace(std::move(r)); },
                  std::chrono::milliseconds(0));
    // The answer comes through a callback, so the loop runs until it is filled; stopping here on
    // failure keeps *answer from reading an empty optional.
    ASSERT_TRUE(host.loop.run_until([&] { return answer.has_value(); })) << c.what;
    const CommandResult& result = *answer;
    const Log log = host.steps();

    EXPECT_TRUE(host.visible) << c.what;
    EXPECT_TRUE(host.focused) << c.what;
    // A failing grab is still logged, so "grab" is left out only when there is no screen to shoot.
    // The three restoring steps are expected in each case.
    Log expected = {"hide", "flush", "wait", "list"};
    if (c.screens) expected.push_back("grab");
    expected.insert(expected.end(), {"show", "focus", "flush"});
    EXPECT_EQ(log, expected) << c.what;
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
      ASSERT_TRUE(result->is_string());
      // With start position 0, rfind can match only at the beginning, so a result of 0 means the
      // answer has this prefix.
      EXPECT_EQ(result->get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);  // FF D8 FF
    }
  }
}

TEST(CaptureScreenCommand, SilentCaptureLeavesTheWindowAlone) {
  FakeHost host;
  CommandTable table;
  addCaptureCommands(table, host, host.make_worker("capture"), std::make_shared<LoggingGrabber>(host, 1));
  const CommandResult result = host.call(table, "capture_screen_silent");
  ASSERT_TRUE(result.ok()) << result.error();
  // Comparing the whole log also shows that no hide, show or focus step took place.
  EXPECT_EQ(host.steps(), (Log{"list", "grab"}));

  FakeHost none;
  LoggingGrabber empty(none, 0);
  const CommandResult failed = captureScreenSilent(empty);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no screens found");
}

TEST(CaptureScreenCommand, SilentCaptureBlacksOutTheShownWindow) {
  // The window covers grid block (3, 0) of the 64×36 screen, reaching past its top-right corner.
  struct Case { const char* what; bool visible; std::optional<WindowFrame> frame; bool blackened; };
  // Grid blocks are 16 × 9 pixels here, so block (3, 0) spans x 48 to 63 and y 0 to 8. The frame
  // ends before x 78 and y 9, and cutting it to the screen leaves exactly that block.
  const Case cases[] = {
      {"shown", true, WindowFrame{48, -5, 30, 14}, true},
      {"hidden: not in the shot", false, WindowFrame{48, -5, 30, 14}, false},
      {"no window yet", true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.visible = c.visible;
    host.frame = c.frame;
    CommandTable table;
    addCaptureCommands(table, host, host.make_worker("capture"), std::make_shared<LoggingGrabber>(host, 1));
    const CommandResult result = host.call(table, "capture_screen_silent");
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
    const std::string url = result->get<std::string>();
    const auto bytes = testkit::decodeBase64(url.substr(url.find(',') + 1));
    ASSERT_TRUE(bytes.has_value()) << c.what;
    const auto jpeg = testkit::decodeJpeg(*bytes);
    ASSERT_TRUE(jpeg.error.empty()) << c.what << ": " << jpeg.error;
    // Takes the brightest channel of a pixel, which is near 0 only if all three channels are dark.
    auto at = [&](int x, int y) {
      const std::uint8_t* p = &jpeg.rgb[(std::size_t(y) * jpeg.width + x) * 3];
      return std::max({int(p[0]), int(p[1]), int(p[2])});
    };
    const testkit::Rgb g = testkit::gridColour(3, 0);
    if (c.blackened) {
      EXPECT_LE(at(56, 4), 6) << c.what;
    } else {
      // The block's colour is (230, 133, 10), so an uncovered window area has to reach at least
      // 224 at its centre; the 6 leaves room for JPEG loss.
      EXPECT_GE(at(56, 4), std::max({g.r, g.g, g.b}) - 6) << c.what;
    }
    // The point (40, 4) is the centre of block (2, 0) with colour (160, 102, 60), so a mask
    // reaching too far left would drop it well below 60.
    EXPECT_GE(at(40, 4), 60) << c.what << ": the block beside it stays";
  }
}

TEST(CaptureScreenCommand, BothCommandsAreRegistered) {
  FakeHost host;
  CommandTable table;
  register_capture_commands(table, host);
  EXPECT_TRUE(table.contains("capture_screen"));
  EXPECT_TRUE(table.contains("capture_screen_silent"));
  EXPECT_TRUE(host.steps().empty()) << "registering must not touch the window";
}

}  // namespace
}  // namespace hinto::capture
