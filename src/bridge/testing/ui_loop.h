// Test stand-in for the UI thread: tasks posted from workers (and timers) run on the test's own
// thread while it waits for a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "bridge/worker.h"

namespace hinto::testing {

class UiLoop {
 public:
  using Clock = std::chrono::steady_clock;

  UiPoster poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
  }
  void post(std::function<void()> task) { post_at(Clock::now(), std::move(task)); }
  void post_at(Clock::time_point due, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      timed_.emplace(std::make_pair(due, seq_++), std::move(task));
    }
    wake_.notify_all();
  }

  // Runs due tasks on this thread until `done()` holds; false when `limit` passed first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      lock.unlock();
      bool finished = done();
      lock.lock();
      if (finished) return true;
      auto now = Clock::now();
      if (!timed_.empty() && timed_.begin()->first.first <= now) {
        auto task = std::move(timed_.begin()->second);
        timed_.erase(timed_.begin());
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (now >= give_up) return false;
      auto until = timed_.empty() ? give_up : std::min(give_up, timed_.begin()->first.first);
      wake_.wait_until(lock, until);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, unsigned long>, std::function<void()>> timed_;
  unsigned long seq_ = 0;
};

// A host for capability tests: the window is a log of steps, workers are real threads whose
// answers come back through the UiLoop.
class FakeHost : public HostContext {
 public:
  FakeHost() : workers_(loop.poster()) {}
  ~FakeHost() override { workers_.stop_all(); }

  void show_main_window() override { note("show"), visible = true; }
  void hide_main_window() override { note("hide"), visible = false, focused = false; }
  void focus_main_window() override { note("focus"), focused = visible; }
  bool main_window_visible() const override { return visible; }
  std::optional<WindowFrame> main_window_frame() const override { return frame; }
  void flush_window_system() override { note("flush"); }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, payload);
  }
  Worker& make_worker(std::string name) override { return workers_.make(std::move(name)); }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    note("wait");
    loop.post_at(UiLoop::Clock::now() + delay, std::move(task));
  }

  // Calls a command as the bridge does and runs the loop until it has answered.
  CommandResult call(const CommandTable& table, const std::string& name, const nlohmann::json& args = {}) {
    auto out = std::make_shared<std::optional<CommandResult>>();
    table.call(name, args, [out](CommandResult r) { out->emplace(std::move(r)); });
    if (!loop.run_until([&] { return out->has_value(); })) return err("no answer in time");
    return std::move(**out);
  }

  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  UiLoop loop;
  bool visible = true, focused = true;
  std::optional<WindowFrame> frame;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  // Records a step (any thread) in the order steps happen.
  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
  Workers workers_;
};

}  // namespace hinto::testing
