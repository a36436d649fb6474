#include "platform/windows/main_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cmath>
#include <utility>

#include "platform/windows/text.h"

namespace hinto::platform::windows {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;  // wParam: the exit code
constexpr const wchar_t* kLoopClass = L"HintoUiLoop";
#ifndef WDA_EXCLUDEFROMCAPTURE
constexpr DWORD WDA_EXCLUDEFROMCAPTURE = 0x11;
#endif

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return GetDpiForSystem();
}

Rect to_rect(const RECT& r) { return Rect{{r.left, r.top}, {r.right - r.left, r.bottom - r.top}}; }

// The application's icon (resource 1 of the executable) at a size the system asks for.
HICON app_icon(int metric_x, int metric_y) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_SHARED));
}

}  // namespace

Monitor describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  Monitor m;
  if (!GetMonitorInfoW(monitor, &info)) return m;
  m.area = to_rect(info.rcMonitor);
  m.work_area = to_rect(info.rcWork);
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  m.scale = static_cast<double>(monitor_dpi(monitor)) / USER_DEFAULT_SCREEN_DPI;
  // The screen's own name where the system knows it, else the display's device name.
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  if (EnumDisplayDevicesW(info.szDevice, 0, &device, 0) && device.DeviceString[0])
    m.name = win::narrow(device.DeviceString);
  else if (info.szDevice[0])
    m.name = win::narrow(info.szDevice);
  return m;
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<Monitor>*>(list)->push_back(describe_monitor(monitor));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(const std::wstring& title, MainWindowEvents events) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Black with no alpha: with blur-behind on, what the engine leaves unpainted is see-through.
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.hIcon = app_icon(SM_CXICON, SM_CYICON);
  wc.hIconSm = app_icon(SM_CXSMICON, SM_CYSMICON);
  wc.lpszClassName = kMainWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return err(win::last_error_text("cannot register the main window's class"));

  std::unique_ptr<MainWindow> self(new MainWindow(std::move(events)));
  // Centred in the primary monitor's work area, at that monitor's DPI.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(primary, &info);
  SIZE size = self->physical_size(monitor_dpi(primary));
  int x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - size.cx) / 2;
  int y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - size.cy) / 2;
  // A pop-up without a thick frame: no edges to resize by, no caption, no taskbar button.
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMainWindowClass, title.c_str(),
                              WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU, x, y, size.cx, size.cy, nullptr, nullptr,
                              instance, self.get());
  if (!hwnd) return err(win::last_error_text("cannot create the main window"));
  // The window may have landed at another DPI than the monitor's guess said.
  SIZE actual = self->physical_size(GetDpiForWindow(hwnd));
  if (actual.cx != size.cx || actual.cy != size.cy)
    SetWindowPos(hwnd, nullptr, 0, 0, actual.cx, actual.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Per-pixel transparency: the compositor takes the window's alpha channel (an empty blur region
  // blurs nothing). Where there is no compositor the window is simply opaque.
  DWM_BLURBEHIND blur{};
  blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
  blur.fEnable = TRUE;
  blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
  DwmEnableBlurBehindWindow(hwnd, &blur);
  DeleteObject(blur.hRgnBlur);
  self->report_move();  // the first position is known, not reported
  return self;
}

MainWindow::~MainWindow() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

SIZE MainWindow::physical_size(UINT dpi) const { return SIZE{scaled(width_, dpi), scaled(height_, dpi)}; }

LRESULT CALLBACK MainWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // Alt+F4 arrives here too. The shell decides; the window stays until it is torn down.
      if (events_.close_requested) events_.close_requested();
      return 0;
    case WM_SIZE:
      if (events_.resized && wp != SIZE_MINIMIZED) {
        RECT client;
        GetClientRect(hwnd_, &client);
        events_.resized(client);
      }
      return 0;
    case WM_MOVE:
      report_move();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_GETDPISCALEDSIZE: {
      // The size at the new DPI is ours to say, not a proportional guess.
      *reinterpret_cast<SIZE*>(lp) = physical_size(static_cast<UINT>(wp));
      return TRUE;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SIZE size = physical_size(HIWORD(wp));
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // painted in WM_PAINT (or by the engine)
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      EndPaint(hwnd_, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void MainWindow::report_move() {
  RECT r;
  if (!GetWindowRect(hwnd_, &r)) return;
  POINT now{r.left, r.top};
  bool report = position_known_ && (now.x != last_position_.x || now.y != last_position_.y);
  position_known_ = true;
  last_position_ = now;
  if (report && events_.moved) events_.moved(now.x, now.y);
}

void MainWindow::show() {
  // Shown where it was; focus is a step of its own.
  if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOWNA);
}

void MainWindow::hide() { ShowWindow(hwnd_, SW_HIDE); }

void MainWindow::focus() {
  if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
  SetFocus(hwnd_);  // the shell hands focus on to the web view
}

void MainWindow::restore() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

bool MainWindow::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

double MainWindow::scale() const { return static_cast<double>(GetDpiForWindow(hwnd_)) / USER_DEFAULT_SCREEN_DPI; }

Size MainWindow::inner_size() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return Size{r.right - r.left, r.bottom - r.top};
}

Rect MainWindow::outer_frame() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return to_rect(r);
}

Monitor MainWindow::monitor() const { return describe_monitor(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)); }

void MainWindow::move(int x, int y) {
  double s = scale();
  SetWindowPos(hwnd_, nullptr, static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::set_fixed_size(int width, int height) {
  width_ = width;
  height_ = height;
  SIZE size = physical_size(GetDpiForWindow(hwnd_));
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Status MainWindow::set_content_protection(bool on) {
  DWORD want = on ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE;
  if (!SetWindowDisplayAffinity(hwnd_, want)) {
    DWORD error = GetLastError();
    DWORD now = WDA_NONE;
    // Nothing to undo when it was never set.
    if (!on && GetWindowDisplayAffinity(hwnd_, &now) && now == WDA_NONE) return ok_status();
    return err(win::error_text(on ? "the system did not hide the window from screen capture"
                                  : "the system did not show the window to screen capture again",
                               error));
  }
  // Before Windows 10 version 2004 the system takes the exclusion as "black in captures" or not
  // at all: say so instead of claiming a protection that is not there.
  DWORD now = WDA_NONE;
  if (!GetWindowDisplayAffinity(hwnd_, &now) || now != want) {
    SetWindowDisplayAffinity(hwnd_, WDA_NONE);
    return err("this Windows version cannot hide the window from screen capture (Windows 10 version 2004 or later can)");
  }
  return ok_status();
}

Status MainWindow::start_dragging() {
  // The system's own move loop, as a press on a caption starts it; it follows the held button.
  int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(button) & 0x8000)) return err("no mouse button is held to drag the window with");
  POINT at;
  GetCursorPos(&at);
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  return ok_status();
}

// ---- the loop ----

Result<std::unique_ptr<UiLoop>> UiLoop::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = kLoopClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return err(win::last_error_text("cannot register the UI loop's window class"));
  std::unique_ptr<UiLoop> self(new UiLoop);
  self->hwnd_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!self->hwnd_) return err(win::last_error_text("cannot create the UI loop's window"));
  SetWindowLongPtrW(self->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  return self;
}

UiLoop::~UiLoop() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void UiLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void UiLoop::post_after(int ms, std::function<void()> task) {
  // The timers belong to the UI thread; from elsewhere the wait starts once it gets there.
  if (GetCurrentThreadId() != GetWindowThreadProcessId(hwnd_, nullptr)) {
    post([this, ms, task = std::move(task)]() mutable { post_after(ms, std::move(task)); });
    return;
  }
  UINT_PTR id = next_timer_++;
  timers_[id] = std::move(task);
  SetTimer(hwnd_, id, static_cast<UINT>(ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : ms), nullptr);
}

void UiLoop::drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
}

int UiLoop::run() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(quit_requested_, false)) return exit_code_;
  }
  running_ = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running_ = false;
  std::lock_guard lock(mutex_);
  quit_requested_ = false;  // a later run() runs until its own quit()
  return exit_code_;
}

void UiLoop::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_requested_ = true;
    exit_code_ = code;
  }
  PostMessageW(hwnd_, kQuit, 0, 0);
}

LRESULT CALLBACK UiLoop::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<UiLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case kRunTasks:
      self->drain();
      return 0;
    case kQuit:
      // Only our own loop ends: a quit seen by another loop (a message box's) is not for it.
      if (self->running_ && self->quit_pending()) PostQuitMessage(0);
      return 0;
    case WM_TIMER: {
      KillTimer(hwnd, wp);
      auto it = self->timers_.find(wp);
      if (it == self->timers_.end()) return 0;
      auto task = std::move(it->second);
      self->timers_.erase(it);
      task();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace hinto::platform::windows
