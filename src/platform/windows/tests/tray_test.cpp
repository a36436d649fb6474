// The notification-area icon with Wine's own notification area (its explorer): the icon is there
// and comes back after TaskbarCreated; clicks arrive as the shell sends them to the icon's window,
// and the menu is the real pop-up menu, read back and clicked with SendInput.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.h"
#include "platform/windows/tests/message_pump.h"
#include "platform/windows/tray_window.h"

namespace hinto::platform {
namespace {

using win::testing::pump_until;
using windows::kTrayCallback;
using windows::kTrayIconId;
using windows::kTrayWindowClass;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TrayLook look() {
  TrayLook l;
  l.id = "hinto-tray";
  l.title = "Hinto";
  l.tooltip = "Hinto \u2014 Ctrl+Shift+H to toggle";
  for (const char* size : {"128x128", "32x32", "256x256"})
    l.icon_pngs.push_back(slurp(std::string(HINTO_TEST_ICONS) + "/" + size + ".png"));
  l.menu = {{"show", "Show Hinto"}, {"hide", "Hide Hinto"}, {"", ""}, {"quit", "Quit"}};
  return l;
}

// Whether the notification area holds our icon: only an existing icon can be modified.
bool icon_present(HWND hwnd) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uID = kTrayIconId;
  d.uFlags = NIF_TIP | NIF_SHOWTIP;
  lstrcpyW(d.szTip, L"Hinto");
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

struct MenuEntry {
  std::wstring label;  // empty: a separator
  bool operator==(const MenuEntry&) const = default;
};

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(look().icon_pngs[0].empty()) << "icons not found under " << HINTO_TEST_ICONS;
    TrayHandlers h;
    h.activate = [this] { ++activations_; };
    h.chosen = [this](std::string_view id) { chosen_.emplace_back(id); };
    auto t = make_tray(look(), std::move(h));
    ASSERT_TRUE(t.ok()) << t.error();
    tray_ = std::move(*t);
    hwnd_ = FindWindowExW(nullptr, nullptr, kTrayWindowClass, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd_, &pid);
    ASSERT_EQ(pid, GetCurrentProcessId());
  }
  // What the shell sends for an event on the icon (version 4: event and id in lParam, point in wParam).
  void shell_says(UINT event, int x = 100, int y = 100) {
    SendMessageW(hwnd_, kTrayCallback, MAKEWPARAM(x, y), MAKELPARAM(event, kTrayIconId));
  }
  void shell_posts(UINT event, int x, int y) {
    PostMessageW(hwnd_, kTrayCallback, MAKEWPARAM(x, y), MAKELPARAM(event, kTrayIconId));
  }

  std::unique_ptr<Tray> tray_;
  HWND hwnd_ = nullptr;
  int activations_ = 0;
  std::vector<std::string> chosen_;
};

TEST_F(TrayIcon, IsInTheNotificationAreaOnAHiddenTopLevelWindow) {
  EXPECT_TRUE(icon_present(hwnd_));
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_EQ(GetAncestor(hwnd_, GA_PARENT), GetDesktopWindow()) << "top-level: hears the TaskbarCreated broadcast";
}

TEST_F(TrayIcon, LeftClickAndKeyboardSelectActivate) {
  const std::pair<UINT, int> events[] = {
      {NIN_SELECT, 1}, {NIN_KEYSELECT, 2},
      // Mere mouse traffic over the icon does nothing (the shell turns a click into NIN_SELECT).
      {WM_MOUSEMOVE, 2}, {WM_LBUTTONDOWN, 2}, {WM_LBUTTONUP, 2}, {NIN_SELECT, 3}};
  for (auto [event, want] : events) {
    shell_says(event);
    EXPECT_EQ(activations_, want) << event;
  }
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayIcon, TheMenuShowsTheItemsAndAClickChoosesOne) {
  const std::vector<std::pair<int, std::string>> picks = {{3, "quit"}, {0, "show"}, {1, "hide"}};
  for (const auto& [index, id] : picks) {
    SCOPED_TRACE(id);
    std::vector<MenuEntry> entries;
    std::atomic<bool> clicked{false};
    std::thread player([&] {
      HWND menu_window = nullptr;
      for (int i = 0; i < 400 && !menu_window; ++i) {
        HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr);
        if (w && IsWindowVisible(w)) menu_window = w;
        else Sleep(25);
      }
      if (!menu_window) return;
      auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
      for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        if (!(info.fType & MFT_SEPARATOR)) GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        entries.push_back({text});
      }
      RECT r{};
      if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(index), &r)) return;
      SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      INPUT in[3]{};
      for (auto& i : in) i.type = INPUT_MOUSE;
      in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
      in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
      in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
      SendInput(3, in, sizeof(INPUT));
      clicked = true;
    });
    std::size_t before = chosen_.size();
    shell_posts(WM_CONTEXTMENU, 300, 300);
    bool chose = pump_until([&] { return chosen_.size() > before; });
    player.join();
    ASSERT_TRUE(clicked.load()) << "the menu never showed";
    EXPECT_EQ(entries, (std::vector<MenuEntry>{{L"Show Hinto"}, {L"Hide Hinto"}, {L""}, {L"Quit"}}));
    ASSERT_TRUE(chose);
    EXPECT_EQ(chosen_.back(), id);
  }
  EXPECT_EQ(activations_, 0);
}

// With no notification area of the desktop to dock into, Wine shows the icons as small windows
// inside a stand-alone tray window of its own: a real click there goes through the system to us.
TEST_F(TrayIcon, AClickOnTheIconItselfActivates) {
  HWND area = FindWindowW(L"__winex11_standalone_tray", nullptr);
  std::vector<HWND> icons;
  for (HWND w = area ? FindWindowExW(area, nullptr, nullptr, nullptr) : nullptr; w; w = FindWindowExW(area, w, nullptr, nullptr))
    if (IsWindowVisible(w)) icons.push_back(w);
  ASSERT_FALSE(icons.empty()) << "no icon window in Wine's stand-alone tray to click on";
  // Icons of programs that ended earlier may still be shown beside ours: each is clicked in turn
  // until ours answers; theirs have nobody left to tell.
  for (HWND icon : icons) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(icon, &r));
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT in[3]{};
    for (auto& i : in) i.type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
    if (pump_until([&] { return activations_ >= 1; }, std::chrono::seconds(5))) break;
  }
  EXPECT_EQ(activations_, 1);
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayIcon, ComesBackWhenTheTaskbarIsCreatedAgain) {
  // Explorer restarting forgets every icon, then tells all top-level windows.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd_;
  d.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(icon_present(hwnd_));
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(pump_until([&] { return icon_present(hwnd_); }));
}

TEST(TrayIconImages, UnreadableImagesAreRefused) {
  TrayLook l = look();
  l.icon_pngs = {"not a png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0')};
  auto t = make_tray(std::move(l), {});
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().find("icon"), std::string::npos) << t.error();
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, kTrayWindowClass, nullptr), nullptr) << "nothing left behind";
}

}  // namespace
}  // namespace hinto::platform
