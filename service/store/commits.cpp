// Writes that arrive together, committed together by a thread of the store.
#include <future>

#include "store/store.hpp"

namespace hinto::store {

struct Store::Shared {
  const std::function<void()>& body;
  std::promise<void> done;
};

void Store::runTogether(const std::function<void()>& body) {
  Shared job{body, {}};
  auto committed = job.done.get_future();
  bool first = false;
  {
    std::lock_guard lk(sharedMu_);
    shared_.push_back(&job);
    first = !commitQueued_;
    commitQueued_ = true;
  }
  // One commit job at a time takes everything that waits, so writes that come meanwhile share one.
  if (first) committer_.post([this] { commitShared(); });
  committed.get();
}

// Under load many questions start and many answers end at once; a commit each cost more than
// their writes. A bounded number per transaction keeps the lock from being held long.
void Store::commitShared() {
  constexpr std::size_t kMaxBatch = 64;
  std::unique_lock lk(sharedMu_);
  for (;;) {
    if (shared_.empty()) {
      commitQueued_ = false;
      return;
    }
    std::size_t n = std::min(shared_.size(), kMaxBatch);
    std::vector<Shared*> batch(shared_.begin(), shared_.begin() + static_cast<std::ptrdiff_t>(n));
    shared_.erase(shared_.begin(), shared_.begin() + static_cast<std::ptrdiff_t>(n));
    lk.unlock();
    std::vector<std::exception_ptr> failed(n);
    try {
      locked([&] {
        transaction(db_, [&] {
          for (std::size_t i = 0; i < n; ++i) {
            failed[i] = nullptr;
            db_.exec("SAVEPOINT together");
            try {
              batch[i]->body();
            } catch (const Unavailable&) {
              throw;  // the database, not this body: the whole batch waits or fails
            } catch (...) {
              failed[i] = std::current_exception();
              db_.exec("ROLLBACK TO together");
            }
            db_.exec("RELEASE together");
          }
        });
      });
      for (std::size_t i = 0; i < n; ++i) {
        if (failed[i]) batch[i]->done.set_exception(failed[i]);
        else batch[i]->done.set_value();
      }
    } catch (...) {
      // Nothing of the batch was kept: every body learns it, as with a commit of its own.
      auto e = std::current_exception();
      for (auto* job : batch) job->done.set_exception(e);
    }
    lk.lock();
  }
}

void Store::finishMessage(std::int64_t messageId, const std::string& content, const std::string& state) {
  together([&] {
    db_.prepare("UPDATE messages SET content=?, state=?, charge_day=NULL WHERE id=?")
        .bindAll(content, state, messageId)
        .run();
  });
}

Store::~Store() { committer_.stop(); }

}  // namespace hinto::store
