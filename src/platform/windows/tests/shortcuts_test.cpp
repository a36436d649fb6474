// Global shortcuts on the real window system: keys are typed with SendInput and must come back as
// Pressed/Released events on this (the UI) thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/accelerator.h"
#include "platform/shortcuts.h"
#include "platform/windows/hotkey_keys.h"
#include "platform/windows/tests/message_pump.h"

namespace hinto::platform {
namespace {

using win::testing::pump_until;

TEST(HotkeyKeys, AcceleratorTextsMapToModifiersAndVirtualKeys) {
  struct Case {
    const char* text;
    unsigned modifiers;
    unsigned vk;
  };
  const Case cases[] = {
      {"CommandOrControl+Shift+H", MOD_CONTROL | MOD_SHIFT, 'H'},
      {"ctrl+shift+m", MOD_CONTROL | MOD_SHIFT, 'M'},
      {"Alt+F24", MOD_ALT, VK_F24},
      {"Control+F1", MOD_CONTROL, VK_F1},
      {"Super+Space", MOD_WIN, VK_SPACE},
      {"Control+5", MOD_CONTROL, '5'},
      {"Control+Alt+Shift+Super+Z", MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN, 'Z'},
      {"Ctrl+`", MOD_CONTROL, VK_OEM_3},
      {"Ctrl+Backquote", MOD_CONTROL, VK_OEM_3},
      {"Alt+Minus", MOD_ALT, VK_OEM_MINUS},
      {"Alt+=", MOD_ALT, VK_OEM_PLUS},
      {"Ctrl+[", MOD_CONTROL, VK_OEM_4},
      {"ctrl+shift+bracketright", MOD_CONTROL | MOD_SHIFT, VK_OEM_6},
      {"Ctrl+Backslash", MOD_CONTROL, VK_OEM_5},
      {"Ctrl+;", MOD_CONTROL, VK_OEM_1},
      {"Shift+Quote", MOD_SHIFT, VK_OEM_7},
      {"Ctrl+,", MOD_CONTROL, VK_OEM_COMMA},
      {"Ctrl+Period", MOD_CONTROL, VK_OEM_PERIOD},
      {"Ctrl+/", MOD_CONTROL, VK_OEM_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc.ok()) << acc.error();
    auto key = win::hotkey_for(*acc);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->modifiers, c.modifiers);
    EXPECT_EQ(key->vk, c.vk);
  }
}

INPUT key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return in;
}

void send(std::vector<INPUT> inputs) {
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    shortcuts_ = make_global_shortcuts([this](const ShortcutEvent& e) { events_.push_back(e); });
  }
  bool wait_events(std::size_t n) {
    return pump_until([&] { return events_.size() >= n; });
  }
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::vector<ShortcutEvent> events_;
};

TEST_F(Shortcuts, TypedCombinationGivesOnePressAndOneRelease) {
  ASSERT_TRUE(shortcuts_->register_all({"CommandOrControl+Shift+H"}).ok());
  EXPECT_TRUE(*shortcuts_->is_registered("control+shift+h"));
  // The main key is held long enough to repeat before it goes up; the modifiers go up last.
  send({key(VK_CONTROL, true), key(VK_SHIFT, true), key('H', true), key('H', true), key('H', true)});
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events_[0].accelerator, "CommandOrControl+Shift+H");
  EXPECT_TRUE(events_[0].pressed);
  // While the key is held (several release polls long) nothing more arrives.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(events_.size(), 1u);
  send({key('H', false), key(VK_SHIFT, false), key(VK_CONTROL, false)});
  ASSERT_TRUE(wait_events(2));
  EXPECT_FALSE(events_[1].pressed);
  EXPECT_EQ(events_[1].id, events_[0].id);

  // A second press of the same combination is a new press.
  send({key(VK_CONTROL, true), key(VK_SHIFT, true), key('H', true), key('H', false), key(VK_SHIFT, false),
        key(VK_CONTROL, false)});
  ASSERT_TRUE(wait_events(4));
  EXPECT_TRUE(events_[2].pressed);
  EXPECT_FALSE(events_[3].pressed);
  EXPECT_EQ(events_.size(), 4u);
}

TEST_F(Shortcuts, UnregisteredCombinationStopsReachingTheHandler) {
  ASSERT_TRUE(shortcuts_->register_all({"Control+Shift+F7", "Control+Shift+F8"}).ok());
  ASSERT_TRUE(shortcuts_->unregister_all({"Control+Shift+F7"}).ok());
  EXPECT_FALSE(*shortcuts_->is_registered("Control+Shift+F7"));
  EXPECT_FALSE(shortcuts_->unregister_all({"Control+Shift+F7"}).ok());
  // F7 first, then F8: only F8 may arrive.
  send({key(VK_CONTROL, true), key(VK_SHIFT, true), key(VK_F7, true), key(VK_F7, false), key(VK_F8, true),
        key(VK_F8, false), key(VK_SHIFT, false), key(VK_CONTROL, false)});
  ASSERT_TRUE(wait_events(2));
  for (const auto& e : events_) EXPECT_EQ(e.accelerator, "Control+Shift+F8");
  // The system gave the combination back: another owner can take it now.
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x7001, MOD_CONTROL | MOD_SHIFT, VK_F7));
  UnregisterHotKey(nullptr, 0x7001);
}

TEST_F(Shortcuts, TakenCombinationFailsAndRegistersNothingOfTheList) {
  // Another owner (this thread, outside our object) holds Ctrl+Alt+F10.
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x7002, MOD_CONTROL | MOD_ALT, VK_F10));
  auto st = shortcuts_->register_all({"Control+Alt+F11", "Control+Alt+F10"});
  UnregisterHotKey(nullptr, 0x7002);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("already taken"), std::string::npos) << st.error();
  EXPECT_FALSE(*shortcuts_->is_registered("Control+Alt+F11"));
  // F11 was released again by the failed call.
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x7003, MOD_CONTROL | MOD_ALT, VK_F11));
  UnregisterHotKey(nullptr, 0x7003);
}

TEST_F(Shortcuts, UnparsableTextFailsWithoutRegistering) {
  EXPECT_FALSE(shortcuts_->register_all({"Control+Shift+Enter"}).ok());
  EXPECT_FALSE(shortcuts_->register_all({"Shift"}).ok());
  EXPECT_FALSE(shortcuts_->is_registered("Control+Shift").ok());
}

}  // namespace
}  // namespace hinto::platform
