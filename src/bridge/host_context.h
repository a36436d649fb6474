// What a capability may ask of the host besides registering commands.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hinto {

class Worker;

// The main window's outer rectangle on the desktop, physical pixels.
struct WindowFrame {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

class HostContext {
 public:
  virtual ~HostContext() = default;

  // Main-window steps for commands and handlers; failures are ignored. UI thread only.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual bool main_window_visible() const = 0;
  // Where the main window is now; none when it is unknown (no window yet). UI thread.
  virtual std::optional<WindowFrame> main_window_frame() const { return std::nullopt; }
  // Lets the window system act on what is pending (e.g. a hide) before a command goes on. UI thread.
  virtual void flush_window_system() = 0;

  // Sends an event to the client's listeners. Safe from any thread; events from one thread arrive
  // in the order they were emitted.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // A worker thread owned by the host, stopped and joined at shutdown. At start-up only.
  virtual Worker& make_worker(std::string name) = 0;
  // Runs `task` on the UI thread once `delay` has passed. UI thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // The program process.restart starts from now on (an installed update); any thread.
  virtual void set_restart_program(const std::string& path) { (void)path; }
  // An installer started by the updater waits for this program to end and then starts the new
  // version: from now on process.restart only ends the program. Any thread.
  virtual void leave_restart_to_installer() {}

  // True only when WebDriver drives the program: tests may then use the automation hooks.
  virtual bool automation() const { return false; }

  // Ends the event loop and then the process with this exit code (the tray's "Quit"). UI thread.
  virtual void quit(int code) { (void)code; }
};

}  // namespace hinto
