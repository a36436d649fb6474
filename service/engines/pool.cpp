#include "engines/pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace hinto::engines {

namespace {
// Below the request workers and the password hashes: engines get the cores a player at the door leaves.
constexpr int kEngineNice = 15;

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
}  // namespace

int embeddedEngineThreads() { return std::max(1, cores() / 2); }
int providerEngineThreads() { return std::max(4, cores() * 4); }

EnginePool::EnginePool(std::string name, int threads, int queueLimit)
    : name_(std::move(name)), threadCount_(std::max(1, threads)), queueLimit_(std::max(0, queueLimit)) {
  for (int i = 0; i < threadCount_; ++i)
    threads_.emplace_back([this] {
      // Linux gives each thread its own nice value; threads an engine starts inherit it.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEngineNice);
      loop();
    });
}

EnginePool::~EnginePool() { stop(); }

bool EnginePool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  // A job handed over but not yet taken by an idle thread waits for no one: it counts against the
  // threads, not the queue, or a burst is refused while threads sit idle.
  auto held = static_cast<std::size_t>(running_) + jobs_.size();
  if (stopping_ || held >= static_cast<std::size_t>(threadCount_ + queueLimit_)) return false;
  jobs_.push_back(std::move(job));
  cv_.notify_one();
  return true;
}

EnginePool::Load EnginePool::load() {
  std::lock_guard lk(mu_);
  // A job an idle thread is about to take is running already.
  int starting = std::min(static_cast<int>(jobs_.size()), threadCount_ - running_);
  return {running_ + starting, static_cast<int>(jobs_.size()) - starting};
}

void EnginePool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(jobs_);
    cv_.notify_all();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void EnginePool::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lk.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: " << name_ << " job failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "hinto-service: " << name_ << " job failed\n";
    }
    job = nullptr;
    lk.lock();
    --running_;
  }
}

}  // namespace hinto::engines
