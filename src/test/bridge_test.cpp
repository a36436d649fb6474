/*
 * Checks the way of a page's call from message text to command result. parse_call_message turns
 * the text into JSON; dispatch_call then checks the sender's key and the permission for the name,
 * finds the command in the table and runs its handler, which reads its arguments through Args. Any
 * step may end the call with an error text instead. The tests take the whole dispatch first and
 * then the table, the argument readers, the permission set and the text parsing one by one.
 */
#include <gtest/gtest.h>

#include "bridge/dispatch.h"
#include "bridge/permissions.h"

using hinto::Json;

namespace {

const std::string kKey = "k-123";

// Carries the right key, so a case built with it fails for its own reason and not for the sender.
// Cases about the key or the message's shape spell out their JSON.
Json call_msg(const std::string& cmd, Json args = Json::object()) {
  return Json{{"cmd", cmd}, {"args", std::move(args)}, {"key", kKey}};
}

// A table whose commands count how often they ran.
struct CountingTable {
  hinto::CommandTable table;
  int runs = 0;
  // The handlers capture `this`, so the object must stay where it was built: in a copy they would
  // still count into the original.
  CountingTable() {
    table.add("greet", [this](const hinto::Args& a) -> hinto::CommandResult {
      // HINTO_TRY leaves the handler with the reader's error, so a bad argument returns before
      // `runs` is raised.
      HINTO_TRY(name, a.text("name"));
      HINTO_TRY(loud, a.optional_boolean("loud"));
      ++runs;
      // An absent and a null `loud` both arrive as an empty optional and count as false.
      return Json("hi " + name + (loud.value_or(false) ? "!" : ""));
    });
    table.add("window.close", [this](const hinto::Args&) -> hinto::CommandResult {
      ++runs;
      return Json(nullptr);
    });
    table.add("window.show", [this](const hinto::Args&) -> hinto::CommandResult {
      ++runs;
      return Json(nullptr);
    });
    table.add("boom", [](const hinto::Args&) -> hinto::CommandResult { throw std::runtime_error("bad state"); });
  }
};

TEST(Dispatch, ErrorsNameTheProblemAndRunNothing) {
  struct Case {
    Json message;
    std::string error_part;
  };
  // The order of checks shows in the texts. window.close is registered in the table and still
  // refused; window.maximize is not registered, yet the answer is "not permitted" and not "not
  // found", so permission is checked before the lookup. A null for a required argument counts as
  // missing, and a missing key gets the same answer as a wrong one.
  const Case cases[] = {
      {call_msg("nope"), "command `nope` not found"},
      {call_msg("greet", Json::object()), "argument `name` of command `greet` is missing"},
      {call_msg("greet", {{"name", nullptr}}), "argument `name` of command `greet` is missing"},
      {call_msg("greet", {{"name", 5}}), "argument `name` of command `greet` must be a string"},
      {call_msg("greet", {{"name", "x"}, {"loud", "yes"}}), "argument `loud` of command `greet` must be a boolean"},
      {call_msg("greet", Json::array({"x"})), "arguments of command `greet` must be an object"},
      {call_msg("window.close"), "operation `window.close` is not permitted"},
      {call_msg("window.set_always_on_top"), "operation `window.set_always_on_top` is not permitted"},
      {call_msg("window.maximize"), "not permitted"},
      {call_msg("shortcut.unregister_all"), "not permitted"},
      {call_msg("opener.open_path"), "not permitted"},
      {Json{{"cmd", "greet"}, {"args", {{"name", "x"}}}}, "unknown sender"},
      {Json{{"cmd", "greet"}, {"args", {{"name", "x"}}}, {"key", "other"}}, "unknown sender"},
      {Json{{"args", Json::object()}, {"key", kKey}}, "needs a command name"},
      {Json("greet"), "must be an object"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so the zero below speaks for this message alone.
    CountingTable t;
    auto r = hinto::dispatch_call(t.table, c.message, kKey);
    ASSERT_FALSE(r.ok()) << c.message.dump();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error() << " / " << c.message.dump();
    EXPECT_EQ(t.runs, 0) << c.message.dump();
  }
}

TEST(Dispatch, RunsPermittedAndOwnCommands) {
  CountingTable t;
  auto r = hinto::dispatch_call(t.table, call_msg("greet", {{"name", "Ann"}, {"loud", true}}), kKey);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json("hi Ann!"));
  // Absent args and null optional members are fine.
  r = hinto::dispatch_call(t.table, Json{{"cmd", "window.show"}, {"key", kKey}}, kKey);
  ASSERT_TRUE(r.ok()) << r.error();
  r = hinto::dispatch_call(t.table, call_msg("greet", {{"name", "Bo"}, {"loud", nullptr}}), kKey);
  EXPECT_EQ(*r, Json("hi Bo"));
  // Two greets and one window.show; the count proves that the handlers really ran.
  EXPECT_EQ(t.runs, 3);
  // A permitted but unregistered facility is simply not found.
  r = hinto::dispatch_call(t.table, call_msg("tray.set_icon"), kKey);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not found"), std::string::npos);
}

TEST(Dispatch, HandlerExceptionBecomesErrorText) {
  CountingTable t;
  // The exception must stop inside dispatch_call; if it escaped, the test would fail here before
  // reaching the checks.
  auto r = hinto::dispatch_call(t.table, call_msg("boom"), kKey);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("bad state"), std::string::npos);
}

TEST(CommandTable, RejectsDuplicateNames) {
  hinto::CommandTable t;
  t.add("a", [](const hinto::Args&) -> hinto::CommandResult { return Json(1); });
  // A second registration throws instead of quietly replacing the first handler, so a name clash
  // shows as soon as the table is filled.
  EXPECT_THROW(t.add("a", [](const hinto::Args&) -> hinto::CommandResult { return Json(2); }), std::logic_error);
}

TEST(Args, TypedReaders) {
  // In these braces a list made up only of pairs that start with a text becomes an object, and any
  // other list an array. So {"a", 1} is an array of two, {{"exe", "a"}} an object, and "recs" an
  // array of two objects.
  Json obj = {{"n", 3}, {"f", 2.0}, {"g", 2.5}, {"list", {"a", "b"}}, {"mixed", {"a", 1}},
              {"recs", {{{"exe", "a"}}, {{"exe", "b"}}}}, {"badrecs", {{{"exe", "a"}}, 3}}};
  hinto::Args a("cmd_x", obj);
  EXPECT_EQ(*a.integer("n"), 3);
  EXPECT_EQ(*a.integer("f"), 2);  // JavaScript numbers arrive as doubles
  // 2.0 has no fraction and reads as 2, while 2.5 is refused rather than rounded.
  EXPECT_NE(a.integer("g").error().find("`g` of command `cmd_x` must be an integer"), std::string::npos);
  EXPECT_DOUBLE_EQ(*a.number("g"), 2.5);
  // There are two layers here: the read succeeds, and the optional inside it is empty.
  EXPECT_FALSE(a.optional_integer("absent")->has_value());
  EXPECT_EQ(*a.text_list("list"), (std::vector<std::string>{"a", "b"}));
  // One element of the wrong type fails the whole list; the good ones are not returned alone.
  EXPECT_FALSE(a.text_list("mixed").ok());
  EXPECT_EQ(a.object_list("recs")->size(), 2u);
  EXPECT_FALSE(a.object_list("badrecs").ok());
  EXPECT_NE(a.object("list").error().find("must be an object"), std::string::npos);
}

TEST(Permissions, FixedSet) {
  for (const char* name : {"window.is_visible", "window.current_monitor", "window.set_size",
                           "window.start_dragging", "window.set_content_protection", "event.emit",
                           "tray.set_tooltip", "menu.append", "shortcut.register", "autostart.enable",
                           "opener.open_url", "notification.show", "notification.request_permission",
                           "updater.check", "process.restart", "app.version", "secret.get"})
    EXPECT_TRUE(hinto::facility_permitted(name)) << name;
  // Names must match in full: a bare group, a group with an empty member and a permitted name with
  // a further part are all refused.
  for (const char* name : {"window.close", "window.create", "window.set_decorations", "window.set_title",
                           "window.minimize", "window.set_always_on_top", "window.set_fullscreen",
                           "shell.execute", "fs.read_file", "opener.open_path", "notification",
                           "notification.", "tray.a.b", "process.kill", "window.show.x", ""})
    EXPECT_FALSE(hinto::facility_permitted(name)) << name;
  // Being a facility name is a separate question from being permitted; a plain command name such
  // as this one is not a facility.
  EXPECT_FALSE(hinto::is_facility_name("detect_game"));
  EXPECT_TRUE(hinto::is_facility_name("window.show"));
}

}  // namespace

namespace {

// Page strings are UTF-16 and can be cut in the middle of a pair. Strict JSON parsing would refuse
// the whole call for that one character, so the broken half becomes U+FFFD, EF BF BD in UTF-8.
TEST(CallMessage, LoneSurrogatesAndStrayBytesBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string want;  // the `t` member as UTF-8
  } cases[] = {
      {R"({"t":"a\ud83d"})", "a\xEF\xBF\xBD"},                       // emoji cut after its first half
      {R"({"t":"\ude00b"})", "\xEF\xBF\xBD" "b"},                    // second half alone
      {R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},               // a whole pair stays
      {R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"t":"\\ud83d"})", "\\ud83d"},                              // an escaped backslash, not an escape
      {"{\"t\":\"x\xED\xA0\xBDy\"}", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},  // surrogate as raw bytes
      {"{\"t\":\"\xC3(\"}", "\xEF\xBF\xBD("},
  };
  // Escapes are replaced per half: in d83d d83d de00 the first half stands alone and is replaced,
  // and the other two form the emoji. Raw bytes are replaced singly, so ED A0 BD gives three
  // marks, while C3 before "(" gives one and keeps the bracket.
  for (const auto& c : cases) {
    auto m = hinto::parse_call_message(c.text);
    ASSERT_TRUE(m.ok()) << c.text << ": " << m.error();
    EXPECT_EQ((*m)["t"].get<std::string>(), c.want) << c.text;
  }
  // Only characters are repaired; cut-off JSON and empty text remain errors.
  EXPECT_FALSE(hinto::parse_call_message("{\"t\":").ok());
  EXPECT_FALSE(hinto::parse_call_message("").ok());
}

}  // namespace
