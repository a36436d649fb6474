#pragma once
// The threads an engine's work runs on, apart from the request workers: a fixed number of
// threads at a lower CPU priority and a bounded queue, so a burst of speech, HUD reading or
// transcription waits behind its own engine (or is refused) instead of holding up sign-in and
// every other route.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hinto::engines {

class EnginePool {
 public:
  // threads run the jobs; at most queueLimit more wait for one.
  EnginePool(std::string name, int threads, int queueLimit);
  ~EnginePool();
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  // False at once when every thread is taken and queueLimit jobs wait, or the pool has stopped.
  bool submit(std::function<void()> job);
  // Ends after the running jobs; queued ones are dropped unrun.
  void stop();

  const std::string& name() const { return name_; }
  int threads() const { return threadCount_; }
  int queueLimit() const { return queueLimit_; }
  struct Load {
    int running = 0, queued = 0;
  };
  Load load();

 private:
  void loop();

  std::string name_;
  int threadCount_;
  int queueLimit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  int running_ = 0;
  bool stopping_ = false;
};

// Threads for an engine that computes in the process (one per two cores) or mostly waits on a
// provider over the network (more, as they cost no CPU while waiting).
int embeddedEngineThreads();
int providerEngineThreads();

}  // namespace hinto::engines
