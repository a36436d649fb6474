#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gamepad_state.h"
#include "commands.h"
#include "testkit.h"

namespace hinto::capture {
namespace {

using Log = std::vector<std::string>;

class FakeHost final : public HostContext {
 public:
  explicit FakeHost(Log& log) : log_(log) {}
  void show_main_window() override { log_.push_back("show"), visible = true; }
  void hide_main_window() override { log_.push_back("hide"), visible = false, focused = false; }
  void focus_main_window() override { log_.push_back("focus"), focused = visible; }
  bool main_window_visible() const override { return visible; }
  void flush_window_system() override { log_.push_back("flush"); }
  void emit(const std::string&, const Json&) override {}
  GamepadState& gamepad_state() override { return gamepad; }

  bool visible = true, focused = true;
  GamepadState gamepad;

 private:
  Log& log_;
};

// One 64×36 screen, or none, or a failing grab; every step lands in the shared log.
class LoggingGrabber final : public platform::ScreenGrabber {
 public:
  LoggingGrabber(Log& log, int screens, std::string grabError = {})
      : log_(log), screens_(screens), grabError_(std::move(grabError)), picture_(testkit::gridPicture(64, 36)) {}
  bool listScreens(std::vector<platform::ScreenArea>& out, std::string&) override {
    log_.push_back("list");
    out.assign(std::size_t(screens_), platform::ScreenArea{"only", 0, 0, 64, 36});
    return true;
  }
  bool grab(const platform::ScreenArea&, platform::ScreenFrame& frame, std::string& error) override {
    log_.push_back("grab");
    if (!grabError_.empty()) return error = grabError_, false;
    frame = {picture_.bytes.data(), 64, 36, 64 * 4, 2, 1, 0};
    return true;
  }

 private:
  Log& log_;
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
    Log log;
    FakeHost host(log);
    host.visible = host.focused = !c.hiddenBefore;
    LoggingGrabber grabber(log, c.screens, c.grabError);
    const CommandResult result = captureScreen(host, grabber, std::chrono::milliseconds(0));

    EXPECT_TRUE(host.visible) << c.what;
    EXPECT_TRUE(host.focused) << c.what;
    Log expected = {"hide", "flush", "list"};
    if (c.screens) expected.push_back("grab");
    expected.insert(expected.end(), {"show", "focus", "flush"});
    EXPECT_EQ(log, expected) << c.what;
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
      ASSERT_TRUE(result->is_string());
      EXPECT_EQ(result->get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);  // FF D8 FF
    }
  }
}

TEST(CaptureScreenCommand, SilentCaptureLeavesTheWindowAlone) {
  Log log;
  FakeHost host(log);
  LoggingGrabber grabber(log, 1);
  const CommandResult result = captureScreenSilent(grabber);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(log, (Log{"list", "grab"}));

  Log none;
  LoggingGrabber empty(none, 0);
  const CommandResult failed = captureScreenSilent(empty);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no screens found");
}

TEST(CaptureScreenCommand, BothCommandsAreRegistered) {
  Log log;
  FakeHost host(log);
  CommandTable table;
  register_capture_commands(table, host);
  EXPECT_TRUE(table.contains("capture_screen"));
  EXPECT_TRUE(table.contains("capture_screen_silent"));
  EXPECT_TRUE(log.empty()) << "registering must not touch the window";
}

}  // namespace
}  // namespace hinto::capture
