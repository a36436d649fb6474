// Desktop notifications as the shell's notification-area balloons (shown as toasts by Windows 10
// and later): a notification icon of our own is added for the message and removed once the balloon
// has gone. A thread of its own owns the icon's window, so a caller never waits on the UI thread.
#include "platform/notifier.h"

#include <windows.h>

#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/text.h"

namespace hinto::platform {

namespace {

constexpr UINT kIconId = 0x4E01;
constexpr UINT kCallback = WM_APP + 1;  // from the shell: balloon shown, clicked, gone
constexpr UINT kShow = WM_APP + 2;      // lParam = Request*
constexpr UINT_PTR kRemoveTimer = 1;
constexpr UINT kRemoveAfterMs = 30000;  // in case the shell never says the balloon is gone

struct Request {
  std::wstring title, body;
  bool shown = false;
  DWORD error = 0;
};

class Notifier {
 public:
  static Notifier& get() {
    static Notifier* n = new Notifier;  // lives until the process ends, with its thread
    return *n;
  }

  void set_name(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = win::widen(name);
  }

  Status show(const std::string& title, const std::optional<std::string>& body) {
    {
      std::unique_lock lock(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
      ready_.wait(lock, [this] { return window_ || !start_error_.empty(); });
      if (!window_) return err(start_error_);
    }
    Request r{win::widen(title), body ? win::widen(*body) : std::wstring()};
    SendMessageW(window_, kShow, 0, reinterpret_cast<LPARAM>(&r));
    if (!r.shown) return err(win::error_text("notification failed", r.error ? r.error : ERROR_NOT_SUPPORTED));
    return ok_status();
  }

 private:
  void run() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HintoNotifications";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    {
      std::lock_guard lock(mutex_);
      if (hwnd) window_ = hwnd;
      else start_error_ = win::last_error_text("notifications: cannot create their window");
    }
    ready_.notify_all();
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  NOTIFYICONDATAW icon_data(HWND hwnd) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uID = kIconId;
    return d;
  }

  void show_now(HWND hwnd, Request& r) {
    NOTIFYICONDATAW d = icon_data(hwnd);
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    d.uCallbackMessage = kCallback;
    // The application's icon (resource 1 of the executable), else the system's.
    d.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!d.hIcon) d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    {
      std::lock_guard lock(mutex_);
      win::copy_text(d.szTip, name_);
    }
    win::copy_text(d.szInfoTitle, r.title);
    win::copy_text(d.szInfo, r.body.empty() ? std::wstring(L" ") : r.body);  // an empty text shows no balloon
    d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    SetLastError(0);
    if (icon_added_) {
      r.shown = Shell_NotifyIconW(NIM_MODIFY, &d);
    } else {
      r.shown = Shell_NotifyIconW(NIM_ADD, &d);
      if (r.shown) {
        d.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &d);
      }
    }
    r.error = r.shown ? 0 : GetLastError();
    icon_added_ = icon_added_ || r.shown;
    if (r.shown) SetTimer(hwnd, kRemoveTimer, kRemoveAfterMs, nullptr);
  }

  void remove(HWND hwnd) {
    KillTimer(hwnd, kRemoveTimer);
    if (!icon_added_) return;
    NOTIFYICONDATAW d = icon_data(hwnd);
    Shell_NotifyIconW(NIM_DELETE, &d);
    icon_added_ = false;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Notifier& self = get();
    switch (msg) {
      case kShow:
        self.show_now(hwnd, *reinterpret_cast<Request*>(lp));
        return 0;
      case kCallback:
        // NOTIFYICON_VERSION_4: the event is in the low word of lParam.
        switch (LOWORD(lp)) {
          case NIN_BALLOONTIMEOUT:
          case NIN_BALLOONUSERCLICK:
          case NIN_BALLOONHIDE:
            self.remove(hwnd);
            break;
        }
        return 0;
      case WM_TIMER:
        if (wp == kRemoveTimer) self.remove(hwnd);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  HWND window_ = nullptr;
  std::string start_error_;
  std::wstring name_;
  bool icon_added_ = false;  // notification thread only
};

}  // namespace

Status init_notifications(const std::string& app_name) {
  Notifier::get().set_name(app_name);
  return ok_status();
}

Status show_notification(const std::string& title, const std::optional<std::string>& body) {
  return Notifier::get().show(title, body);
}

}  // namespace hinto::platform
