// What a capability may ask of the host besides registering commands.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace hinto {

struct GamepadState;

class HostContext {
 public:
  virtual ~HostContext() = default;

  // Main-window steps for commands and handlers; failures are ignored. UI thread only.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual bool main_window_visible() const = 0;
  // Lets the window system act on what is pending (e.g. a hide) before a command goes on. UI thread.
  virtual void flush_window_system() = 0;

  // Sends an event to the client's listeners. Safe from any thread; events from one thread arrive
  // in the order they were emitted.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  virtual GamepadState& gamepad_state() = 0;

  // Runs slow `work` on its own thread; the UI thread keeps serving events (window, other calls,
  // emitted events) until it is done, then this returns. UI thread.
  virtual void run_off_ui_thread(const std::function<void()>& work) { work(); }

  // The program process.restart starts from now on (an installed update); any thread.
  virtual void set_restart_program(const std::string& path) { (void)path; }

  // True only when WebDriver drives the program: tests may then use the automation hooks.
  virtual bool automation() const { return false; }

  // Ends the event loop and then the process with this exit code (the tray's "Quit"). UI thread.
  virtual void quit(int code) { (void)code; }
};

}  // namespace hinto
