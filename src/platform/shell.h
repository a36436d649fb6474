// The one main window with its web view, the GUI event loop and the page transport.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hinto::platform {

// A file answered to the web view for a path under our own origin.
struct Resource {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The answer to one call of the page. It may be given later than the call; it must be given on
// the UI thread, once. An answer never given rejects the page's promise when the reply goes away.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void answer(const std::string& json) = 0;
  virtual void fail(const std::string& text) = 0;
};

struct ShellConfig {
  std::string product_name;
  std::string app_id;
  bool automation = false;  // WebDriver may drive the view
  // Script that defines the page's start-up configuration; runs before any script of our own
  // main frame, and never in frames or in documents of other origins.
  std::string config_script;
  std::function<Resource(std::string_view path)> resource;
  // A call posted by our page: its JSON text (as the engine serialised it) and the reply.
  std::function<void(std::string json, std::shared_ptr<Reply> reply)> on_call;
  // The window moved (outer top-left corner, physical pixels).
  std::function<void(int x, int y)> on_moved;
  // Start-up trace only: a milestone of the page (document start, first paint ...) and when it
  // happened (ms since the epoch). Unset: the page gets no trace script.
  std::function<void(std::string_view mark, double epoch_ms)> on_page_mark;
  // Under automation only: something the tests watch (context menu shown, download refused).
  std::function<void(std::string_view what, std::string_view detail)> on_automation_note;
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};
struct Rect {
  Point position;
  Size size;
};
struct Monitor {
  std::optional<std::string> name;
  Rect area, work_area;  // physical pixels
  double scale = 1;  // DPI over the standard 96 (Windows: 1.25, 1.5 ... are common)
  bool primary = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates the window and web view and loads our document. UI thread, once.
  virtual Status create_main_window() = 0;
  // Runs the event loop until quit(); returns the exit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // Tears the view and the engine down after the loop has ended.
  virtual void shutdown() = 0;

  // Runs `task` on the UI thread soon. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the UI thread after `ms` milliseconds. UI thread.
  virtual void post_after(int ms, std::function<void()> task) = 0;
  // Hands a script to the page; scripts from one thread run in the order given. Any thread.
  virtual void run_script(std::string script) = 0;

  // Main window steps, UI thread; with no window they do nothing.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void restore() = 0;  // un-minimise
  virtual bool visible() const = 0;
  // Lets the window system act on what is pending (e.g. a hide).
  virtual void flush() = 0;

  virtual double scale_factor() const = 0;
  virtual Result<Size> inner_size() const = 0;
  virtual Result<Rect> outer_frame() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  // Every monitor that shows the desktop now, in the window system's order.
  virtual std::vector<Monitor> monitors() const = 0;
  // Moves the outer top-left corner (logical pixels).
  virtual void move(int x, int y) = 0;
  // Fixes the inner size (logical pixels); the player cannot resize the window.
  virtual void set_fixed_size(int width, int height) = 0;
  virtual Status set_content_protection(bool on) = 0;
  virtual Status start_dragging() = 0;
};

// The platform's shell. Fails when the GUI cannot start (no display).
Result<std::unique_ptr<Shell>> make_shell(ShellConfig config, int& argc, char**& argv);

}  // namespace hinto::platform
