#include "features/signin.hpp"

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "store/store.hpp"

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

std::chrono::seconds backoff(int failures, int freeTries) {
  // 1 s once the free tries are used up, doubling with each further wrong one, at most 15 minutes.
  auto wait = std::chrono::seconds(1) * (1LL << std::min(failures - freeTries, 10));
  return std::min<std::chrono::seconds>(wait, std::chrono::duration_cast<std::chrono::seconds>(kLongestWait));
}

// The database holds hashes of e-mails and addresses, never the texts.
std::string keyHash(const std::string& kind, const std::string& text) {
  unsigned char out[16];
  std::string in = kind + '\n' + text;
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(in.data()), in.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (auto c : out) s += hex[c >> 4], s += hex[c & 15];
  return s;
}

// Wall-clock milliseconds for a steady-clock instant (the shared counts outlive this process).
std::int64_t wallMs(SignInGuard::Clock::time_point t) {
  auto wall = std::chrono::system_clock::now() +
              std::chrono::duration_cast<std::chrono::system_clock::duration>(t - SignInGuard::Clock::now());
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

constexpr std::int64_t kForgetMs = std::chrono::duration_cast<std::chrono::milliseconds>(kForgetAfter).count();
}  // namespace

std::optional<int> SignInGuard::sharedWait(const std::string& key, Clock::time_point now) {
  auto t = shared_->tries(key);
  auto ms = wallMs(now);
  if (!t || ms >= t->untilAt) return std::nullopt;
  return static_cast<int>((t->untilAt - ms) / 1000 + 1);
}

void SignInGuard::sharedNote(const std::string& key, int freeTries, Clock::time_point now) {
  auto ms = wallMs(now);
  shared_->changeTries(key, [&](store::TryCount& t) {
    if (ms - t.lastAt > kForgetMs) t.failures = 0;
    t.lastAt = ms;
    if (++t.failures >= freeTries)
      t.untilAt = ms + std::chrono::duration_cast<std::chrono::milliseconds>(backoff(t.failures, freeTries)).count();
  });
  if (randombytes_uniform(64) == 0) shared_->forgetTries(ms - kForgetMs);
}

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
  r.until = now + backoff(r.failures, freeTries);
}

std::optional<int> SignInGuard::waitFor(const std::map<std::string, Record>& m, const std::string& key,
                                        Clock::time_point now) {
  auto it = m.find(key);
  if (it == m.end() || now >= it->second.until) return std::nullopt;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(it->second.until - now).count() + 1;
  return static_cast<int>(s);
}

std::optional<int> SignInGuard::blocked(const std::string& account, const std::string& peer, Clock::time_point now) {
  std::optional<int> a, p;
  if (shared_) {
    a = sharedWait(keyHash("account", account), now);
    p = sharedWait(keyHash("peer", peer), now);
  } else {
    std::lock_guard lk(mu_);
    a = waitFor(accounts_, account, now);
    p = waitFor(peers_, peer, now);
  }
  if (a && p) return std::max(*a, *p);
  return a ? a : p;
}

void SignInGuard::failed(const std::string& account, const std::string& peer, Clock::time_point now) {
  if (shared_) {
    sharedNote(keyHash("account", account), kAccountFreeTries, now);
    sharedNote(keyHash("peer", peer), kPeerFreeTries, now);
    return;
  }
  std::lock_guard lk(mu_);
  note(accounts_, account, kAccountFreeTries, now);
  note(peers_, peer, kPeerFreeTries, now);
}

void SignInGuard::succeeded(const std::string& account) {
  // The address keeps its count: signing in to one's own account must not reset guessing at others.
  if (shared_) {
    auto key = keyHash("account", account);
    if (shared_->tries(key)) shared_->changeTries(key, [](store::TryCount& t) { t.failures = 0; });
    return;
  }
  std::lock_guard lk(mu_);
  accounts_.erase(account);
}

bool SignInGuard::runHash(const std::function<void()>& job) {
  // The hash thread answers through a promise of its own: the caller may be gone before it returns.
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  {
    std::lock_guard lk(mu_);
    if (hashesBusy_ >= hashSlots()) return false;
    ++hashesBusy_;
    // A free hash thread, or a new one while there are fewer than the slots.
    auto free = std::find(hashFree_.begin(), hashFree_.end(), true);
    std::size_t i = static_cast<std::size_t>(free - hashFree_.begin());
    if (free == hashFree_.end()) {
      hashThreads_.push_back(std::make_unique<base::SerialWorker>("password hash", [] {
        // Linux gives each thread its own nice value.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kHashNice);
      }));
      hashFree_.push_back(false);
    } else {
      *free = false;
    }
    hashThreads_[i]->post([this, i, &job, done] {
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      {
        // Free before answering, so the caller's next sign-in finds the thread free.
        std::lock_guard lk(mu_);
        --hashesBusy_;
        hashFree_[i] = true;
      }
      if (failure) done->set_exception(failure);
      else done->set_value();
    });
  }
  answered.get();  // rethrows what the hash threw
  return true;
}

SignInGuard::~SignInGuard() {
  for (auto& t : hashThreads_) t->stop();
}

}  // namespace hinto::features
