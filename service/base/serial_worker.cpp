/*
 * Drains a queue on one background thread and fits a periodic tick into the gaps. post(), every()
 * and stop() change the shared state under mu_ and then wake loop(), which releases the lock while
 * a job runs, so a job may itself post. stop() only raises a flag; the loop looks at it once the
 * queue is empty, which is why queued jobs still run.
 */
#include "base/serial_worker.hpp"

#include <iostream>

namespace hinto::base {

SerialWorker::SerialWorker(std::string name, std::function<void()> onStart)
    : name_(std::move(name)), onStart_(std::move(onStart)) {}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::startLocked() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    startLocked();
  }
  wake_.notify_one();
}

void SerialWorker::every(std::chrono::milliseconds period, std::function<void()> tick) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    period_ = period;
    tick_ = std::move(tick);
    nextTick_ = std::chrono::steady_clock::now() + period;
    startLocked();
  }
  wake_.notify_one();
}

void SerialWorker::stop() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // Taken out under the lock, so a second stop() finds nothing to join; the join itself must
    // happen without the lock, which loop() needs to finish.
    t = std::move(thread_);
  }
  wake_.notify_one();
  if (t.joinable()) t.join();
}

void SerialWorker::runGuarded(const std::function<void()>& job) const {
  try {
    job();
  } catch (const std::exception& e) {
    std::cerr << "hinto-service: " << name_ << " failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "hinto-service: " << name_ << " failed\n";
  }
}

void SerialWorker::loop() {
  if (onStart_) onStart_();
  std::unique_lock lk(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      runGuarded(job);
      job = nullptr;  // what the job held goes before the next one
      lk.lock();
      continue;
    }
    if (stopping_) return;
    if (!period_) {
      wake_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
      continue;
    }
    // True means a job or a stop came first, so a due tick waits until the queue is empty.
    if (wake_.wait_until(lk, nextTick_, [this] { return stopping_ || !jobs_.empty(); })) continue;
    // Counted from now, so ticks missed behind a long job are not made up in a burst.
    nextTick_ = std::chrono::steady_clock::now() + *period_;
    lk.unlock();
    runGuarded(tick_);
    lk.lock();
  }
}

}  // namespace hinto::base
