#pragma once
// One thread that runs the jobs posted to it, one at a time in the order they came, and optionally
// a job of its own at a fixed period. Its thread starts with the first job; stopping (or the
// destructor) runs what was posted before it, then joins.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hinto::base {

class SerialWorker {
 public:
  // `name` appears in the log line of a job that throws; `onStart` runs first on the new thread
  // (a lower CPU priority, say).
  explicit SerialWorker(std::string name, std::function<void()> onStart = {});
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Ignored once stopping.
  void post(std::function<void()> job);
  // Runs `tick` every `period`, the first time one period from now, between the posted jobs.
  void every(std::chrono::milliseconds period, std::function<void()> tick);
  // Runs what is queued (not the periodic job again), then joins the thread; idempotent.
  void stop();

 private:
  void startLocked();
  void loop();
  void runGuarded(const std::function<void()>& job) const;

  const std::string name_;
  const std::function<void()> onStart_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::optional<std::chrono::milliseconds> period_;
  std::function<void()> tick_;
  std::chrono::steady_clock::time_point nextTick_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hinto::base
