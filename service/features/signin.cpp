#include "features/signin.hpp"

#include <algorithm>
#include <thread>

namespace hinto::features {

namespace {
constexpr int kAccountFreeTries = 5;
constexpr int kPeerFreeTries = 20;
constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr auto kLongestWait = std::chrono::minutes(15);
constexpr std::size_t kMaxTracked = 100000;
constexpr auto kHashQueueWait = std::chrono::milliseconds(500);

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

bool SignInGuard::acquireHash() {
  std::unique_lock lk(mu_);
  if (!hashFree_.wait_for(lk, kHashQueueWait, [&] { return hashesRunning_ < hashSlots(); })) return false;
  ++hashesRunning_;
  return true;
}

void SignInGuard::releaseHash() {
  {
    std::lock_guard lk(mu_);
    --hashesRunning_;
  }
  hashFree_.notify_one();
}

}  // namespace hinto::features
