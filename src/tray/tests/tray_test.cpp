/*
 * Drives the tray's click and menu handlers against a fake host and compares the calls they make,
 * in order, with what each case expects. FakeHost flips a visible flag on show and hide, which the
 * toggle reads back, and logs the calls. No real icon is created.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bridge/worker.h"

#include "tray/tray.h"

namespace hinto::tray {
namespace {

// The main window as the handlers see it, with a log of what they asked.
class FakeHost final : public HostContext {
 public:
  bool visible = true;
  // Stays -1 until quit is called; a default of 0 would look the same as the menu's quit(0).
  int quit_code = -1;
  std::vector<std::string> log;
  void show_main_window() override {
    visible = true;
    log.push_back("show");
  }
  void hide_main_window() override {
    visible = false;
    log.push_back("hide");
  }
  void focus_main_window() override { log.push_back("focus"); }
  bool main_window_visible() const override { return visible; }
  void flush_window_system() override {}
  void emit(const std::string&, const nlohmann::json&) override {}
  // The tray's handlers neither start work nor wait.
  Worker& make_worker(std::string) override { std::abort(); }
  void after(std::chrono::milliseconds, std::function<void()>) override { std::abort(); }
  void quit(int code) override {
    quit_code = code;
    log.push_back("quit");
  }
};

TEST(TrayMenu, HoldsShowHideSeparatorQuitWithTheFixedTexts) {
  auto look = tray_look({"png"});
  EXPECT_EQ(look.id, "hinto-tray");
  EXPECT_EQ(look.tooltip, "Hinto \u2014 Ctrl+Shift+H to toggle");
  std::vector<std::pair<std::string, std::string>> items;
  for (auto& m : look.menu) items.emplace_back(m.id, m.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"show", "Show Hinto"}, {"hide", "Hide Hinto"}, {"", ""}, {"quit", "Quit"}}));
}

TEST(TrayHandlers, EachActionOnAVisibleAndAHiddenWindow) {
  struct Case {
    const char* what;
    bool visible_before;
    std::vector<std::string> log;
    bool visible_after;
  };
  // Click depends on the window's state, but "show" does not: on a visible window it still shows
  // and focuses, which brings it forward.
  const Case cases[] = {
      {"click", true, {"hide"}, false},
      {"click", false, {"show", "focus"}, true},
      {"show", true, {"show", "focus"}, true},
      {"show", false, {"show", "focus"}, true},
      {"hide", true, {"hide"}, false},
      {"hide", false, {"hide"}, false},
      {"other", true, {}, true},
      {"quit", true, {"quit"}, true},
  };
  for (const Case& c : cases) {
    // A new host for each case keeps the log and the quit code of one from reaching the next.
    FakeHost host;
    host.visible = c.visible_before;
    if (std::string(c.what) == "click")
      toggle_main_window(host);
    else
      on_menu_item(host, c.what);
    EXPECT_EQ(host.log, c.log) << c.what << " visible=" << c.visible_before;
    EXPECT_EQ(host.visible, c.visible_after) << c.what;
    EXPECT_EQ(host.quit_code, std::string(c.what) == "quit" ? 0 : -1) << c.what;
  }
}

TEST(TrayStart, WithoutAnApplicationIconItFails) {
  FakeHost host;
  // The empty icon list is refused before the platform tray is made, so this needs no desktop.
  auto tray = start_tray(host, {});
  ASSERT_FALSE(tray.ok());
}

}  // namespace
}  // namespace hinto::tray
