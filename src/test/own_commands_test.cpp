/*
 * Runs the two gamepad switch commands through the real dispatch and looks at the flags they leave
 * in the host's state. A boolean is stored in the command's own flag; anything else gives an error
 * and leaves the flag as it was.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/gamepad_state.h"
#include "bridge/dispatch.h"

using hinto::Json;

namespace {

class FakeHost : public hinto::HostContext {
 public:
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void flush_window_system() override {}
  void emit(const std::string&, const Json&) override {}
  // Returns a reference to the member, so what a command stores can be read back through
  // `host.state`.
  hinto::GamepadState& gamepad_state() override { return state; }
  hinto::GamepadState state;
};

TEST(GamepadSwitches, StoreTheFlagsAndRefuseNonBooleans) {
  // Declared before the table, so the host outlives the handlers registered with it.
  FakeHost host;
  hinto::CommandTable table;
  hinto::register_gamepad_switch_commands(table, host);
  auto call = [&](const char* cmd, Json args) {
    return hinto::dispatch_call(table, Json{{"cmd", cmd}, {"args", args}, {"key", "k"}}, "k");
  };
  ASSERT_TRUE(call("set_gamepad_enabled", {{"enabled", true}}).ok());
  EXPECT_TRUE(host.state.enabled);
  EXPECT_FALSE(host.state.capture);
  ASSERT_TRUE(call("set_gamepad_capture", {{"capture", true}}).ok());
  EXPECT_TRUE(host.state.capture);

  // The flag is true at this point, so a null quietly read as false would show as a change.
  for (Json bad : {Json(1), Json("false"), Json(nullptr), Json::object()}) {
    auto r = call("set_gamepad_enabled", {{"enabled", bad}});
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_NE(r.error().find("`enabled` of command `set_gamepad_enabled`"), std::string::npos) << r.error();
    EXPECT_TRUE(host.state.enabled) << "flag must stay unchanged";
  }
  EXPECT_FALSE(call("set_gamepad_capture", Json::object()).ok());
  EXPECT_TRUE(host.state.capture);
  ASSERT_TRUE(call("set_gamepad_enabled", {{"enabled", false}}).ok());
  EXPECT_FALSE(host.state.enabled);
}

}  // namespace
