// The notification-area icon: Shell_NotifyIconW on a hidden window of the UI thread, so clicks and
// menu choices arrive on that thread. Left click (or Enter on the icon) activates, the right
// button opens the menu; when Explorer starts again it broadcasts TaskbarCreated and the icon is
// added anew.
#include "platform/tray.h"

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/windows/text.h"
#include "platform/windows/tray_window.h"

namespace hinto::platform {

namespace {

using windows::kTrayCallback;
using windows::kTrayIconId;
using windows::kTrayWindowClass;

// A PNG's width from its header, 0 when it is not a PNG.
int png_width(const std::string& png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || png.compare(0, 8, reinterpret_cast<const char*>(kSignature), 8) != 0) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
  return static_cast<int>(b(16) << 24 | b(17) << 16 | b(18) << 8 | b(19));
}

// The PNG closest to the small-icon size (the system scales the rest), as an icon.
HICON icon_from_pngs(const std::vector<std::string>& pngs) {
  int want = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForSystem());
  std::vector<const std::string*> order;
  for (const auto& png : pngs)
    if (png_width(png) > 0) order.push_back(&png);
  // Smallest not below the size first, then the larger the better.
  auto rank = [want](const std::string* p) {
    int w = png_width(*p);
    return w >= want ? w - want : 100000 - w;
  };
  std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
  for (const std::string* png : order) {
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png->data())),
                                          static_cast<DWORD>(png->size()), TRUE, 0x00030000, want, want, LR_DEFAULTCOLOR);
    if (icon) return icon;
  }
  return nullptr;
}

// A menu shows "&" as the mnemonic marker: a label's own ampersands are doubled.
std::wstring menu_label(const std::string& label) {
  std::wstring out;
  for (wchar_t c : win::widen(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

class WinTray final : public Tray {
 public:
  WinTray(TrayLook look, TrayHandlers handlers, HICON icon)
      : look_(std::move(look)), handlers_(std::move(handlers)), icon_(icon) {}
  ~WinTray() override {
    if (added_) {
      NOTIFYICONDATAW d = base();
      Shell_NotifyIconW(NIM_DELETE, &d);
    }
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    if (menu_) DestroyMenu(menu_);
    if (icon_) DestroyIcon(icon_);
  }

  Status start() {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return err(win::last_error_text("tray: cannot register its window class"));
    // A hidden top-level window, not a message-only one: only top-level windows hear the
    // TaskbarCreated broadcast.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, win::widen(look_.title).c_str(), WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, instance, nullptr);
    if (!hwnd_) return err(win::last_error_text("tray: cannot create its window"));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Elevated Explorer restarts still reach us.
    ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);

    menu_ = CreatePopupMenu();
    if (!menu_) return err(win::last_error_text("tray: cannot create its menu"));
    for (const auto& item : look_.menu) {
      if (item.id.empty()) {
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      ids_.push_back(item.id);
      AppendMenuW(menu_, MF_STRING, ids_.size(), menu_label(item.label).c_str());
    }
    // Without a notification area yet the icon is added when one announces itself.
    add();
    return ok_status();
  }

 private:
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd_;
    d.uID = kTrayIconId;
    return d;
  }

  void add() {
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.uCallbackMessage = kTrayCallback;
    d.hIcon = icon_;
    win::copy_text(d.szTip, win::widen(look_.tooltip));
    added_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    if (!added_) return;
    d.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
  }

  void activate() {
    if (handlers_.activate) handlers_.activate();
  }

  void show_menu(POINT at) {
    // The menu closes when the player clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(hwnd_);
    UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    auto chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align | TPM_BOTTOMALIGN, at.x, at.y,
                         hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    if (chosen >= 1 && chosen <= ids_.size() && handlers_.chosen) handlers_.chosen(ids_[chosen - 1]);
  }

  void on_icon(WPARAM wp, LPARAM lp) {
    if (version4_) {
      // The event in the low word of lParam; the anchor point in wParam.
      switch (LOWORD(lp)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          activate();
          break;
        case WM_CONTEXTMENU:
          show_menu(POINT{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
          break;
      }
      return;
    }
    // Older shells: plain mouse messages, the point is where the cursor is.
    POINT at;
    GetCursorPos(&at);
    if (lp == WM_LBUTTONUP) activate();
    else if (lp == WM_RBUTTONUP || lp == WM_CONTEXTMENU) show_menu(at);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kTrayCallback) {
      self->on_icon(wp, lp);
      return 0;
    }
    if (self && msg == self->taskbar_created_) {
      self->add();  // Explorer started again: its notification area is empty
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  TrayLook look_;
  TrayHandlers handlers_;
  HICON icon_ = nullptr;
  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;
  std::vector<std::string> ids_;  // menu command n is ids_[n - 1]
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool version4_ = false;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TrayLook look, TrayHandlers handlers) {
  HICON icon = icon_from_pngs(look.icon_pngs);
  if (!icon) return err("tray: none of the icon images could be read");
  auto tray = std::make_unique<WinTray>(std::move(look), std::move(handlers), icon);
  HINTO_CHECK(tray->start());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace hinto::platform
