// Slow work away from the UI thread: each Worker owns one thread that runs its jobs in order
// (so a capability's calls keep their order) and hands results back to the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_table.h"

namespace hinto {

// Runs a task on the UI thread soon; callable from any thread.
using UiPoster = std::function<void(std::function<void()>)>;

class Worker {
 public:
  Worker(std::string name, UiPoster to_ui);
  ~Worker();  // stop()
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& name() const { return name_; }

  // Runs `work` on this worker's thread, then `done(result)` on the UI thread. After stop() the
  // call answers that the host is shutting down.
  void run(std::function<CommandResult()> work, Completion done);
  // Runs `job` on this worker's thread; nothing comes back.
  void post(std::function<void()> job);

  // Asks the running job to end (through stop_token()), drops queued ones and joins the thread.
  // A job still running after `limit` is abandoned: the thread is detached, stop answers false and
  // the worker must then outlive the process (the host exits without destroying it). Answers of
  // finished jobs that have not reached the UI thread yet are dropped. Idempotent.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Begins stop() without waiting: the running job's stop token fires and queued jobs go.
  void request_stop();
  // Set once stop() has begun; jobs pass it to network work so that shutdown cancels it.
  std::stop_token stop_token() const { return stop_source_.get_token(); }
  // True once stop() has begun.
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  void loop();

  std::string name_;
  UiPoster to_ui_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool finished_ = false;  // the thread has left its loop
  std::condition_variable ended_;
  std::stop_source stop_source_;
  // Read on the UI thread before an answer is delivered; false once stop() began.
  std::shared_ptr<std::atomic<bool>> open_;
  std::thread thread_;
};

// The host's workers, made on demand and stopped together at shutdown.
class Workers {
 public:
  explicit Workers(UiPoster to_ui) : to_ui_(std::move(to_ui)) {}
  ~Workers() { stop_all(); }
  // A new worker owned by this set; valid until the set is destroyed.
  Worker& make(std::string name);
  // Stops every worker, all asked at once and waited for until one shared deadline; answers the
  // names of those abandoned (see Worker::stop). Abandoned workers are kept alive, never freed.
  std::vector<std::string> stop_all(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  UiPoster to_ui_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace hinto
