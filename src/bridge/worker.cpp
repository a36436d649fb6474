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
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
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
    CommandResult result = err("");
    try {
      result = work();
    } catch (const std::exception& e) {
      result = err(std::string("failed: ") + e.what());
    }
    to_ui_([open = open_, done = std::move(done), result = std::move(result)]() mutable {
      if (open->load()) done(std::move(result));
    });
  });
}

void Worker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    jobs_.clear();
  }
  open_->store(false);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Worker& Workers::make(std::string name) {
  workers_.push_back(std::make_unique<Worker>(std::move(name), to_ui_));
  return *workers_.back();
}

void Workers::stop_all() {
  for (auto& w : workers_) w->stop();
}

}  // namespace hinto
