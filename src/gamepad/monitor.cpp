/*
 * Runs the polling thread. Each turn reads the switches, drains the queued presses into navigation
 * events, checks the stick pair for a summon, and then sleeps for as long as the cadence says.
 * stop() sets a flag under the mutex and wakes that sleep, so ending the thread does not wait out
 * a pause.
 */
#include "gamepad/monitor.h"

#include "gamepad/events.h"
#include "platform/process_info.h"

namespace hinto::gamepad {

namespace {
// A switch-on is seen within one off turn. Nothing is read from the devices while off.
constexpr int kOffMs = 250;
}  // namespace

Monitor::Monitor(const GamepadState& state, Open open, Emit emit, Report report, std::function<void()> after_turn)
    : state_(state),
      open_(std::move(open)),
      emit_(std::move(emit)),
      report_(std::move(report)),
      after_turn_(std::move(after_turn)) {}

Monitor::~Monitor() { stop(); }

void Monitor::start() {
  // A second call while the thread exists does nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void Monitor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Monitor::pause(int ms) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the value of `stopping_`, so a full sleep gives true and a stop gives
  // false.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Monitor::run() {
  platform::name_this_thread("hinto-gamepad");  // named for profilers and bench/host
  auto opened = open_();
  if (!opened.ok()) {
    report_(opened.error());
    return;
  }
  platform::GamepadInput& input = **opened;
  SummonLatch latch;
  Cadence cadence;
  bool was_enabled = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    const bool enabled = state_.enabled.load(std::memory_order_relaxed);
    if (!enabled) {
      // Re-arms the summon, so sticks held across an off period fire again once the monitor is
      // back on.
      latch.turn(false, false);
      was_enabled = false;
      if (after_turn_) after_turn_();
      if (!pause(kOffMs)) return;
      continue;
    }
    input.poll();
    // Presses made while the monitor was off are not reported late.
    if (!was_enabled) input.drop_pending();
    was_enabled = true;
    platform::PadButton button;
    bool input_seen = false;
    while (input.next_press(button)) {
      input_seen = true;
      // The switches are read again for each press, so turning one off takes effect in the middle
      // of a drain.
      auto nav = nav_for_press(button, state_.enabled.load(std::memory_order_relaxed),
                               state_.capture.load(std::memory_order_relaxed));
      if (nav) emit_(kNavEvent, std::string(*nav));
    }
    const bool held = input.both_sticks_held();
    if (latch.turn(state_.enabled.load(std::memory_order_relaxed), held)) emit_(kSummonEvent, nullptr);
    if (after_turn_) after_turn_();
    // Held sticks count as input even without a new press, which keeps the turns quick.
    if (!pause(cadence.after_turn(input.connected() > 0, input_seen || held))) return;
  }
}

}  // namespace hinto::gamepad
