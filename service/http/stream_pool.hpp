#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace hinto::http {

// The threads that run streamed answers (each may block on a model for minutes, so each stream
// has a thread of its own). A thread that ends its stream waits for the next one instead of
// exiting: creating and tearing down a thread per answer cost as much as the answer's own
// database work. Every stream starts at once: when no thread waits, a new one is made.
class StreamRunners {
 public:
  static constexpr int kKeepIdle = 64;

  void run(std::function<void()> job);

  // Lets every thread finish its stream and end; then joins them.
  void stopAndJoin();

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void loop();

  // Joins threads that ended (beyond the idle ones kept).
  void reapLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<Thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hinto::http
