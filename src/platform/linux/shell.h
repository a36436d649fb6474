// The Linux shell: the "main" window with its web view, the bridge transport and HostContext.
#pragma once

#include <memory>
#include <functional>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/gamepad_state.h"
#include "bridge/command_table.h"
#include "bridge/host_context.h"

namespace hinto {

struct ShellConfig {
  std::string product_name;
  std::string app_id;
  std::string version;
  std::string service_url;
  bool automation = false;
};

class Shell : public HostContext {
 public:
  explicit Shell(ShellConfig config);
  ~Shell() override;

  const ShellConfig& config() const { return config_; }
  CommandTable& commands() { return commands_; }

  // Creates the window and web view and loads the client document. Fails when the document
  // cannot be prepared (no embedded index.html).
  Status create_main_window();
  // Runs the GTK loop until the program ends; returns the exit code.
  int run();
  // Tears the view and the web engine down in order after the loop has ended.
  void shutdown();
  // Ends the event loop with this exit code (window closed, process.exit ...).
  void quit(int code) override;
  // Second launch: show, restore (deiconify) and focus, ignoring failures.
  void on_second_launch();

  // Sets the inner size in logical pixels; the player cannot resize the window.
  void set_fixed_size(int width, int height);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // HostContext
  void show_main_window() override;
  void hide_main_window() override;
  void focus_main_window() override;
  bool main_window_visible() const override;
  void flush_window_system() override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  GamepadState& gamepad_state() override { return gamepad_; }
  void run_off_ui_thread(const std::function<void()>& work) override;
  void set_restart_program(const std::string& path) override;
  // The program to restart into: the one an update installed, else empty (our own file).
  std::string restart_program();
  bool automation() const override { return config_.automation; }

  // Current key that our document passes with every call.
  const std::string& bridge_key() const { return bridge_key_; }

 private:
  static gboolean drain_events(gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  void install_user_scripts(WebKitUserContentManager* ucm);

  ShellConfig config_;
  CommandTable commands_;
  GamepadState gamepad_;
  std::string bridge_key_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  bool running_ = false;
  bool saved_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;
  bool moved_known_ = false;
  int last_x_ = 0, last_y_ = 0;

  std::mutex restart_mutex_;
  std::string restart_program_;

  std::mutex events_mutex_;
  std::string pending_script_;  // dispatch statements of the events not yet handed to the view
  bool drain_scheduled_ = false;
};

}  // namespace hinto
