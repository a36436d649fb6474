/*
 * Runs jobs one after another on a thread of their own and brings answers back to the UI thread.
 * run wraps the work in a job for post, loop takes it from jobs_, and the result goes through
 * to_ui_ to the completion. mutex_ guards the queue, stopping_ and finished_, while open_ is
 * shared with answers still under way. Stopping has two steps, a request and a wait, so Workers
 * can ask all its threads before it waits for one.
 */
#include "bridge/worker.h"

#include <atomic>
#include <exception>

namespace hinto {

Worker::Worker(std::string name, UiPoster to_ui)
    : name_(std::move(name)), to_ui_(std::move(to_ui)), open_(std::make_shared<std::atomic<bool>>(true)) {
  thread_ = std::thread([this] { loop(); });
}

Worker::~Worker() { stop(); }

void Worker::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue, so a stop wins over waiting jobs.
      if (stopping_) {
        finished_ = true;
        ended_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so post and request_stop need not wait for a long job.
    job();
  }
}

void Worker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Worker::run(std::function<CommandResult()> work, Completion done) {
  bool refused;
  {
    std::lock_guard lock(mutex_);
    refused = stopping_;
  }
  if (refused) return done(err("the host is shutting down"));
  post([this, work = std::move(work), done = std::move(done)]() mutable {
    // A starting value, as Result has no default constructor; work() or the catch replaces it.
    CommandResult result = err("");
    try {
      result = work();
    } catch (const std::exception& e) {
      result = err(std::string("failed: ") + e.what());
    }
    // Captures open_ by shared pointer and not this, since the task may run after the Worker is
    // gone; once closed, the answer is dropped.
    to_ui_([open = open_, done = std::move(done), result = std::move(result)]() mutable {
      if (open->load()) done(std::move(result));
    });
  });
}

void Worker::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  open_->store(false);
  stop_source_.request_stop();
  wake_.notify_all();
}

bool Worker::stop(std::chrono::milliseconds limit) {
  request_stop();
  // Already joined or detached by an earlier stop, as when the destructor follows a successful
  // stop.
  if (!thread_.joinable()) {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  {
    std::unique_lock lock(mutex_);
    // max() gets its own branch, since adding it to the current time in wait_for could overflow.
    bool ended = limit == std::chrono::milliseconds::max()
                     ? (ended_.wait(lock, [&] { return finished_; }), true)
                     : ended_.wait_for(lock, limit, [&] { return finished_; });
    if (!ended) {
      // The detached thread still uses this object, so the caller must keep the Worker alive after
      // false.
      thread_.detach();
      return false;
    }
  }
  thread_.join();
  return true;
}

Worker& Workers::make(std::string name) {
  workers_.push_back(std::make_unique<Worker>(std::move(name), to_ui_));
  return *workers_.back();
}

std::vector<std::string> Workers::stop_all(std::chrono::milliseconds limit) {
  for (auto& w : workers_) w->request_stop();
  using Clock = std::chrono::steady_clock;
  auto deadline = limit == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + limit;
  std::vector<std::string> abandoned;
  for (auto& w : workers_) {
    // All workers share one deadline: with a limit of 500 ms, if the first takes 300, about 200
    // remain for the next. A passed deadline gives 0, which still succeeds for a thread that has
    // finished.
    auto left = deadline == Clock::time_point::max()
                    ? std::chrono::milliseconds::max()
                    : std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!w->stop(left)) {
      abandoned.push_back(w->name());
      (void)w.release();  // its detached thread still uses it
    }
  }
  std::erase(workers_, nullptr);
  return abandoned;
}

}  // namespace hinto
