#pragma once
// Limits on password guessing: backoff per account and per client address after wrong
// passwords, and a cap on how many password hashes run at once (each costs tens of MiB and
// a core for a fraction of a second).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hinto::store {
class Store;
}

namespace hinto::features {

class SignInGuard {
 public:
  using Clock = std::chrono::steady_clock;

  SignInGuard() = default;
  // Counts kept in the database, so every instance sharing it sees the same backoff.
  explicit SignInGuard(store::Store& shared) : shared_(&shared) {}

  // Seconds to wait before the next try for this account or address, or nothing.
  std::optional<int> blocked(const std::string& account, const std::string& peer, Clock::time_point now = Clock::now());
  void failed(const std::string& account, const std::string& peer, Clock::time_point now = Clock::now());
  void succeeded(const std::string& account);

  // A slot for one password hash; false when none frees up within a short wait.
  bool acquireHash();
  void releaseHash();

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last{}, until{};
  };
  static void note(std::map<std::string, Record>& m, const std::string& key, int freeTries, Clock::time_point now);
  static std::optional<int> waitFor(const std::map<std::string, Record>& m, const std::string& key, Clock::time_point now);
  static void prune(std::map<std::string, Record>& m, Clock::time_point now);
  std::optional<int> sharedWait(const std::string& key, Clock::time_point now);
  void sharedNote(const std::string& key, int freeTries, Clock::time_point now);

  store::Store* shared_ = nullptr;

  std::mutex mu_;
  std::map<std::string, Record> accounts_, peers_;
  std::condition_variable hashFree_;
  int hashesRunning_ = 0;
};

// Holds a hash slot for a scope.
class HashSlot {
 public:
  explicit HashSlot(SignInGuard& g) : g_(g), held_(g.acquireHash()) {}
  ~HashSlot() {
    if (held_) g_.releaseHash();
  }
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
  bool held() const { return held_; }

 private:
  SignInGuard& g_;
  bool held_;
};

}  // namespace hinto::features
