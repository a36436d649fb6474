#include "http/stream_pool.hpp"

namespace hinto::http {

void StreamRunners::run(std::function<void()> job) {
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(job));
  // A job is taken by a waiting thread or by one that just finished its stream; make a thread
  // when the waiting ones are all spoken for.
  if (idle_ >= static_cast<int>(jobs_.size())) {
    cv_.notify_one();
    return;
  }
  reapLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Thread{std::thread([this, done] {
                              loop();
                              *done = true;
                            }),
                            done});
}

void StreamRunners::stopAndJoin() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  std::list<Thread> all;
  {
    std::lock_guard lk(mu_);
    all.swap(threads_);
  }
  for (auto& t : all) t.thread.join();
}

void StreamRunners::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      job = nullptr;  // what the stream held goes before the thread waits again
      lk.lock();
      continue;
    }
    if (stopping_ || idle_ >= kKeepIdle) return;
    ++idle_;
    cv_.wait(lk, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
  }
}

void StreamRunners::reapLocked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (*it->done) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hinto::http
