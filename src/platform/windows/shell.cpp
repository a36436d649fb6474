// The Windows shell: the overlay window (main_window.h), the WebView2 engine inside it
// (webview.h) and the UI thread's message loop.
#include "platform/shell.h"

#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>

#include <mutex>
#include <utility>

#include "platform/opener.h"
#include "platform/user_folders.h"
#include "platform/web_policy.h"
#include "platform/windows/main_window.h"
#include "platform/windows/text.h"
#include "platform/windows/webview.h"

namespace hinto::platform {

namespace {

using windows::MainWindow;
using windows::UiLoop;
using windows::WebView;

// window_ and view_ are null until create_main_window succeeds and again after shutdown, so the
// methods test them first. Without a window, plain actions do nothing, while those returning a
// Result or Status report an error.
class WinShell final : public Shell {
 public:
  WinShell(ShellConfig config, std::unique_ptr<UiLoop> loop) : config_(std::move(config)), loop_(std::move(loop)) {}

  Status create_main_window() override;
  int run() override { return loop_->run(); }
  void quit(int code) override { loop_->quit(code); }
  // The view goes first because it was created inside the window's handle. Scripts still queued
  // after this are dropped by drain_scripts.
  void shutdown() override {
    view_.reset();
    window_.reset();
  }

  void post(std::function<void()> task) override { loop_->post(std::move(task)); }
  void post_after(int ms, std::function<void()> task) override { loop_->post_after(ms, std::move(task)); }
  void run_script(std::string script) override;

  void show() override {
    if (window_) window_->show();
  }
  void hide() override {
    if (window_) window_->hide();
  }
  void focus() override {
    if (window_) window_->focus();
  }
  void restore() override {
    if (window_) window_->restore();
  }
  bool visible() const override { return window_ && window_->visible(); }
  void flush() override {
    // A hide is done when ShowWindow returns; the screen shows it after the compositor's next frame.
    if (window_) DwmFlush();
  }

  // Without a window the scale is 1.0, meaning unscaled.
  double scale_factor() const override { return window_ ? window_->scale() : 1.0; }
  Result<Size> inner_size() const override {
    if (!window_) return err("the main window does not exist");
    return window_->inner_size();
  }
  Result<Rect> outer_frame() const override {
    if (!window_) return err("the main window does not exist");
    return window_->outer_frame();
  }
  std::optional<Monitor> current_monitor() const override {
    if (!window_) return std::nullopt;
    return window_->monitor();
  }
  std::vector<Monitor> monitors() const override { return windows::all_monitors(); }
  void move(int x, int y) override {
    if (window_) window_->move(x, y);
  }
  void set_fixed_size(int width, int height) override {
    if (window_) window_->set_fixed_size(width, height);
  }
  Status set_content_protection(bool on) override {
    if (!window_) return err("the main window does not exist");
    return window_->set_content_protection(on);
  }
  Status start_dragging() override {
    if (!window_) return err("the main window does not exist");
    return window_->start_dragging();
  }

 private:
  void drain_scripts();
  // The engine cannot run: the player is told once, in a box of its own, and the program ends.
  void tell_player(const std::string& text) {
    if (told_) return;
    // Set before the box opens: MessageBoxW runs its own message loop, so a second posted failure
    // can arrive while the first box is still up.
    told_ = true;
    MessageBoxW(window_ ? window_->hwnd() : nullptr, win::widen(text).c_str(), win::widen(config_.product_name).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  }

  ShellConfig config_;
  // Members are destroyed in reverse order, so the view goes before the window and the loop
  // outlasts both.
  std::unique_ptr<UiLoop> loop_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView> view_;
  bool told_ = false;

  // Guards pending_scripts_ and drain_scheduled_, which must change together.
  std::mutex scripts_mutex_;
  std::vector<std::string> pending_scripts_;  // not yet handed to the view
  // True from the first queued script until a drain takes the batch, so at most one drain is
  // waiting in the loop.
  bool drain_scheduled_ = false;
};

// Builds the window first, since the engine needs its handle, then the view. The window is shown
// only once the view exists, and if the view fails the window is destroyed again.
Status WinShell::create_main_window() {
  windows::MainWindowEvents events;
  events.moved = [this](int x, int y) {
    if (config_.on_moved) config_.on_moved(x, y);
  };
  // A resize can come before the view exists; it is skipped here, and on_ready reads the client
  // size for itself.
  events.resized = [this](RECT client) {
    if (view_) view_->set_bounds(client);
  };
  events.close_requested = [this] { quit(0); };
  events.focused = [this] {
    if (view_) view_->focus();
  };
  auto window = MainWindow::create(win::widen(config_.product_name), std::move(events));
  if (!window.ok()) return err(window.error());
  window_ = std::move(*window);

  windows::WebViewConfig wc;
  std::string data = user_data_folder();
  // A data folder "C:\Data" and app id "app" give "C:\Data\app\WebView2". The separator is left
  // out when the folder is empty.
  wc.user_data_folder = win::widen(data + (data.empty() ? "" : "\\") + config_.app_id + "\\WebView2");
  wc.automation = config_.automation;
#ifdef NDEBUG
  wc.release = true;
#else
  wc.release = false;
#endif
  wc.config_script = config_.config_script;
  wc.resource = config_.resource;
  wc.on_call = config_.on_call;
  wc.on_page_mark = config_.on_page_mark;
  // Only what openable_url returns is opened; a link it rejects is silently ignored, and so is a
  // failure to open.
  wc.open_external = [](std::string_view url) {
    if (auto safe = openable_url(url)) (void)open_with_default_handler(*safe);
  };
  // Sizes the view before making it visible, so the page does not first appear with stale bounds.
  wc.on_ready = [this] {
    if (!view_ || !window_) return;
    RECT client;
    GetClientRect(window_->hwnd(), &client);
    view_->set_bounds(client);
    view_->set_visible(true);
    // Focus moves into the page only if our window is already in front, so typing in another
    // program is not interrupted.
    if (GetForegroundWindow() == window_->hwnd()) view_->focus();
  };
  // Later failures (the engine's process went away) arrive on the UI thread; end after telling.
  wc.on_failed = [this](std::string text) {
    // Posted rather than run here, so the modal box opens from the message loop and not inside the
    // engine's callback.
    loop_->post([this, text = std::move(text)] {
      tell_player(text);
      quit(1);
    });
  };
  auto view = windows::make_webview(window_->hwnd(), std::move(wc));
  if (!view.ok()) {
    // Told before the window is reset, so the box still has it as owner.
    tell_player(view.error());
    window_.reset();
    return err(view.error());
  }
  view_ = std::move(*view);
  window_->show();
  window_->focus();
  return ok_status();
}

// Appends under the lock and posts a drain only if none is waiting. Three calls before the loop
// gets to run post one drain, which runs all three scripts in call order.
void WinShell::run_script(std::string script) {
  bool schedule = false;
  {
    std::lock_guard lock(scripts_mutex_);
    pending_scripts_.push_back(std::move(script));
    // exchange returns the old flag: false for the first script, which schedules, and true for
    // later ones, which do not.
    schedule = !std::exchange(drain_scheduled_, true);
  }
  if (schedule) loop_->post([this] { drain_scripts(); });
}

void WinShell::drain_scripts() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(scripts_mutex_);
    // Taking the batch and clearing the flag under one lock means a script added afterwards
    // schedules its own drain and is not stranded. The scripts then run unlocked, so a run_script
    // call made meanwhile does not deadlock.
    batch.swap(pending_scripts_);
    drain_scheduled_ = false;
  }
  // With no view the scripts are dropped, as the page they were for is gone.
  if (!view_) return;
  for (auto& script : batch) view_->run_script(std::move(script));
}

}  // namespace

// The start page is requested first, so a program without its client document fails before COM or
// the loop is set up.
Result<std::unique_ptr<Shell>> make_shell(ShellConfig config, int&, char**&) {
  if (!config.resource || config.resource("/index.html").status != 200)
    return err("the client document is missing from the program");
  // The engine's COM objects live on this, the UI thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means COM is already initialised on this thread in another mode, and
  // startup goes on; other failures end it.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return err(win::error_text("cannot start COM on the UI thread", com));
  HINTO_TRY(loop, UiLoop::create());
  return std::unique_ptr<Shell>(std::make_unique<WinShell>(std::move(config), std::move(loop)));
}

}  // namespace hinto::platform
