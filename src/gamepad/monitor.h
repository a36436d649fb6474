// The gamepad monitor: one thread for the life of the program that turns controller input into
// "gamepad://summon" and "gamepad://nav" events while the client has switched it on.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "gamepad/gamepad_state.h"
#include "base/result.h"
#include "platform/gamepad_input.h"

namespace hinto::gamepad {

class Monitor {
 public:
  using Open = std::function<Result<std::unique_ptr<platform::GamepadInput>>()>;
  // Called on the monitor thread; must be safe from any thread and keep the order of calls.
  using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  // Called once, on the monitor thread, when the library cannot be opened.
  using Report = std::function<void(const std::string& reason)>;

  // `state` must outlive the monitor. `after_turn`, when given, runs on the monitor thread at the
  // end of every turn (tests wait on it).
  Monitor(const GamepadState& state, Open open, Emit emit, Report report, std::function<void()> after_turn = {});
  ~Monitor();  // stop()
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void start();
  // Ends the thread and joins it. Idempotent.
  void stop();

 private:
  void run();
  // Sleeps for `ms` or until stop(); false once stopping.
  bool pause(int ms);

  const GamepadState& state_;
  Open open_;
  Emit emit_;
  Report report_;
  std::function<void()> after_turn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hinto::gamepad
