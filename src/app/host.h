// The running host: the platform's shell and facilities, the command table, the workers and the
// page transport, put together. HostContext for the capabilities.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_trace.h"
#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "bridge/worker.h"
#include "platform/secrets.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"

namespace hinto {

struct HostConfig {
  std::string product_name;
  std::string app_id;
  std::string version;
  std::string service_url;
  bool automation = false;
  bool trace_startup = false;  // print the start-up trace line at first paint
  std::vector<std::string> argv;  // for process.restart
};

class Host final : public HostContext {
 public:
  explicit Host(HostConfig config);
  ~Host() override;

  // Opens the GUI (fails without a display) and the platform facilities the commands use.
  Status start(int& argc, char**& argv);

  const HostConfig& config() const { return config_; }
  CommandTable& commands() { return commands_; }
  platform::Shell& shell() { return *shell_; }
  platform::GlobalShortcuts& shortcuts() { return *shortcuts_; }
  platform::Secrets& secrets() { return *secrets_; }
  const std::string& bridge_key() const { return bridge_key_; }

  Status create_main_window() { return shell_->create_main_window(); }
  int run() { return shell_->run(); }
  // Shutdown, in this order: the window hidden at once, no more answers to the page, workers
  // asked to stop (network work cancelled) and joined within a bound, the window and the engine
  // torn down. False when a worker did not end in time and was abandoned (logged): the process
  // must then end without running destructors.
  bool shutdown();
  void on_second_launch();
  // A start-up milestone for the trace (when it is on).
  void trace(std::string mark, double epoch_ms = epoch_now_ms());

  // HostContext
  void show_main_window() override { shell_->show(); }
  void hide_main_window() override { shell_->hide(); }
  void focus_main_window() override { shell_->focus(); }
  bool main_window_visible() const override { return shell_->visible(); }
  std::optional<WindowFrame> main_window_frame() const override;
  void flush_window_system() override { shell_->flush(); }
  void emit(const std::string& event, const nlohmann::json& payload) override;
  Worker& make_worker(std::string name) override { return workers_->make(std::move(name)); }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void quit(int code) override { shell_->quit(code); }
  bool automation() const override { return config_.automation; }
  void set_restart_program(const std::string& path) override;
  void leave_restart_to_installer() override;
  // The program process.restart starts: the one an update installed, else empty (our own file).
  std::string restart_program();
  // True once an update's installer waits to start the new version: a restart then only ends.
  bool restart_left_to_installer();

 private:
  void on_call(std::string json, std::shared_ptr<platform::Reply> reply);
  std::string config_script() const;

  HostConfig config_;
  std::string bridge_key_;
  std::optional<StartupTrace> trace_;
  CommandTable commands_;
  std::unique_ptr<platform::Shell> shell_;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
  std::unique_ptr<platform::Secrets> secrets_;
  std::mutex restart_mutex_;
  std::string restart_program_;
  bool restart_by_installer_ = false;
  std::shared_ptr<std::atomic<bool>> answering_ = std::make_shared<std::atomic<bool>>(true);
};

// A fresh key of 32 bytes from the system's cryptographic source, as 64 hex digits.
Result<std::string> new_bridge_key();

}  // namespace hinto
