// The overlay's top-level window and the UI thread's message loop, without the web view: the
// shell puts the engine inside this window. Everything here runs on the UI thread unless said.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace hinto::platform::windows {

// The window's size before the client fixes another one (logical pixels).
constexpr int kMainWidth = 400;
constexpr int kMainHeight = 500;
constexpr const wchar_t* kMainWindowClass = L"HintoMainWindow";

struct MainWindowEvents {
  std::function<void(int x, int y)> moved;  // outer top-left corner, physical pixels
  std::function<void(RECT client)> resized;  // the client rectangle changed (also on DPI changes)
  std::function<void()> close_requested;     // Alt+F4 or any other close of the window
  std::function<void()> focused;             // keyboard focus arrived at the window itself
};

// Borderless, per-pixel transparent, always on top, absent from the taskbar (a tool window), of a
// fixed size the player cannot change, scaled for the DPI of the monitor it is on.
class MainWindow {
 public:
  // Made hidden; show() and focus() bring it up.
  static Result<std::unique_ptr<MainWindow>> create(const std::wstring& title, MainWindowEvents events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void show();
  void hide();
  void focus();
  void restore();
  bool visible() const;
  double scale() const;  // the monitor's DPI over 96
  Size inner_size() const;
  Rect outer_frame() const;
  Monitor monitor() const;
  void move(int x, int y);                  // logical pixels
  void set_fixed_size(int width, int height);  // logical pixels
  Status set_content_protection(bool on);
  Status start_dragging();

 private:
  explicit MainWindow(MainWindowEvents events) : events_(std::move(events)) {}
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  SIZE physical_size(UINT dpi) const;
  void report_move();

  HWND hwnd_ = nullptr;
  MainWindowEvents events_;
  int width_ = kMainWidth, height_ = kMainHeight;  // logical
  bool position_known_ = false;
  POINT last_position_{};
};

// Every monitor that shows the desktop, in the system's order.
std::vector<Monitor> all_monitors();
Monitor describe_monitor(HMONITOR monitor);

// The UI thread's message loop and its queue of tasks. Made on the UI thread; post(), post_after()
// and quit() may be called from any thread.
class UiLoop {
 public:
  static Result<std::unique_ptr<UiLoop>> create();
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  void post(std::function<void()> task);
  void post_after(int ms, std::function<void()> task);
  // Runs until quit(); returns its code. A quit() before run() makes run() return at once.
  int run();
  void quit(int code);

 private:
  UiLoop() = default;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void drain();
  bool quit_pending() {
    std::lock_guard lock(mutex_);
    return quit_requested_;
  }

  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  bool quit_requested_ = false;
  bool running_ = false;  // UI thread only
  int exit_code_ = 0;
  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;  // UI thread only
};

}  // namespace hinto::platform::windows
