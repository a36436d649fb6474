/*
 * Registers the switch commands in a fresh table and sends them through the real dispatcher as
 * JSON, then reads the flags from the same shared state object the commands were given. Calls
 * build on each other, so a refused call is checked against the value an earlier one stored.
 */
#include <gtest/gtest.h>

#include "bridge/dispatch.h"
#include "gamepad/commands.h"

using hinto::Json;

namespace {

TEST(GamepadSwitches, StoreTheFlagsAndRefuseNonBooleans) {
  auto state = std::make_shared<hinto::GamepadState>();
  hinto::CommandTable table;
  hinto::gamepad::add_switch_commands(table, state);
  auto call = [&](const char* cmd, Json args) {
    return hinto::dispatch_call(table, Json{{"cmd", cmd}, {"args", args}, {"key", "k"}}, "k");
  };
  ASSERT_TRUE(call("set_gamepad_enabled", {{"enabled", true}}).ok());
  EXPECT_TRUE(state->enabled);
  EXPECT_FALSE(state->capture);
  ASSERT_TRUE(call("set_gamepad_capture", {{"capture", true}}).ok());
  EXPECT_TRUE(state->capture);

  // A number, the text "false", null and an object are all refused rather than converted. The flag
  // is true beforehand, so a conversion to false would be noticed.
  for (Json bad : {Json(1), Json("false"), Json(nullptr), Json::object()}) {
    auto r = call("set_gamepad_enabled", {{"enabled", bad}});
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_NE(r.error().find("`enabled` of command `set_gamepad_enabled`"), std::string::npos) << r.error();
    EXPECT_TRUE(state->enabled) << "flag must stay unchanged";
  }
  EXPECT_FALSE(call("set_gamepad_capture", Json::object()).ok());
  EXPECT_TRUE(state->capture);
  ASSERT_TRUE(call("set_gamepad_enabled", {{"enabled", false}}).ok());
  EXPECT_FALSE(state->enabled);
}

}  // namespace
