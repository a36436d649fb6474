#pragma once
// Limits on password guessing: backoff per account and per client address after wrong
// passwords, and a cap on how many password hashes run at once (each costs tens of MiB and
// a core for a fraction of a second).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_worker.hpp"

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

  // Runs one password hash on a hash thread and waits for it; false at once when every hash
  // thread is busy. The hash threads run at a lower CPU priority, so a flood of sign-ins cannot
  // take the cores from other routes, and no request worker waits in line for a slot.
  bool runHash(const std::function<void()>& job);

  ~SignInGuard();
  SignInGuard(const SignInGuard&) = delete;
  SignInGuard& operator=(const SignInGuard&) = delete;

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
  int hashesBusy_ = 0;
  std::vector<bool> hashFree_;  // per hash thread: waiting for a job
  std::vector<std::unique_ptr<base::SerialWorker>> hashThreads_;
};

}  // namespace hinto::features
