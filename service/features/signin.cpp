#include "features/signin.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace hinto::features {

namespace {
constexpr int kAccountFreeTries = 5;
constexpr int kPeerFreeTries = 20;
constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr auto kLongestWait = std::chrono::minutes(15);
constexpr std::size_t kMaxTracked = 100000;
// Below the request workers, so routes keep their share of the cores while hashes run.
constexpr int kHashNice = 10;

int hashSlots() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2)); }
}  // namespace

void SignInGuard::prune(std::map<std::string, Record>& m, Clock::time_point now) {
  if (m.size() < kMaxTracked) return;
  for (auto it = m.begin(); it != m.end();) {
    if (now - it->second.last > kForgetAfter && now >= it->second.until) it = m.erase(it);
    else ++it;
  }
  // Still full of fresh records (an address flood): start over rather than grow without end.
  if (m.size() >= kMaxTracked) m.clear();
}

void SignInGuard::note(std::map<std::string, Record>& m, const std::string& key, int freeTries, Clock::time_point now) {
  prune(m, now);
  auto& r = m[key];
  if (now - r.last > kForgetAfter) r.failures = 0;
  r.last = now;
  if (++r.failures < freeTries) return;
  // 1 s once the free tries are used up, doubling with each further wrong one, at most 15 minutes.
  auto wait = std::chrono::seconds(1) * (1LL << std::min(r.failures - freeTries, 10));
  r.until = now + std::min<Clock::duration>(wait, kLongestWait);
}

std::optional<int> SignInGuard::waitFor(const std::map<std::string, Record>& m, const std::string& key,
                                        Clock::time_point now) {
  auto it = m.find(key);
  if (it == m.end() || now >= it->second.until) return std::nullopt;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(it->second.until - now).count() + 1;
  return static_cast<int>(s);
}

std::optional<int> SignInGuard::blocked(const std::string& account, const std::string& peer, Clock::time_point now) {
  std::lock_guard lk(mu_);
  auto a = waitFor(accounts_, account, now), p = waitFor(peers_, peer, now);
  if (a && p) return std::max(*a, *p);
  return a ? a : p;
}

void SignInGuard::failed(const std::string& account, const std::string& peer, Clock::time_point now) {
  std::lock_guard lk(mu_);
  note(accounts_, account, kAccountFreeTries, now);
  note(peers_, peer, kPeerFreeTries, now);
}

void SignInGuard::succeeded(const std::string& account) {
  // The address keeps its count: signing in to one's own account must not reset guessing at others.
  std::lock_guard lk(mu_);
  accounts_.erase(account);
}

bool SignInGuard::runHash(const std::function<void()>& job) {
  std::future<void> done;
  {
    std::lock_guard lk(mu_);
    if (hashesBusy_ >= hashSlots()) return false;
    ++hashesBusy_;
    if (hashThreads_.size() < static_cast<std::size_t>(hashSlots())) {
      hashThreads_.emplace_back([this] {
        // Linux gives each thread its own nice value.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kHashNice);
        std::unique_lock lk(mu_);
        for (;;) {
          hashWork_.wait(lk, [&] { return stopping_ || !hashJobs_.empty(); });
          if (hashJobs_.empty()) return;
          auto next = std::move(hashJobs_.front());
          hashJobs_.pop_front();
          lk.unlock();
          std::exception_ptr failure;
          try {
            next.run();
          } catch (...) {
            failure = std::current_exception();
          }
          lk.lock();
          // Free before answering, so the caller's next sign-in finds the thread free.
          --hashesBusy_;
          if (failure) next.done.set_exception(failure);
          else next.done.set_value();
        }
      });
    }
    HashJob j{job, {}};
    done = j.done.get_future();
    hashJobs_.push_back(std::move(j));
  }
  hashWork_.notify_one();
  done.get();  // rethrows what the hash threw
  return true;
}

SignInGuard::~SignInGuard() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  hashWork_.notify_all();
  for (auto& t : hashThreads_) t.join();
}

}  // namespace hinto::features
