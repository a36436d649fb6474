#pragma once
// The host's Discord presence link: a lock guarding an optional connection, filled by the first
// successful init and kept for the rest of the run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/ipc_socket.h"

namespace hinto::discord {

inline constexpr const char* kNotInitialized = "rpc not initialized";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr std::chrono::milliseconds kCallBudget{2000};

class DiscordRpc {
 public:
  // Opens a connection to Discord, or returns null with the error text set.
  using Connector = std::function<std::unique_ptr<platform::IpcConnection>(std::string& error)>;

  // Every init and every status gives up after `budget` in all, however the peer paces its bytes.
  DiscordRpc(Connector connect, std::uint32_t pid, std::chrono::milliseconds budget = kCallBudget);

  // Connects and shakes hands unless a link exists (then nothing happens, whatever the id).
  Status init(std::string_view client_id);
  // Sends the status lines; fails without a link or when the write fails (the link stays).
  Status set(const std::optional<std::string>& details, const std::optional<std::string>& state);
  // Sends a null activity when linked; send failures are ignored.
  Status clear();

  // The application id of the stored link, if any.
  std::optional<std::string> linked_client_id();

 private:
  struct Link {
    std::string client_id;
    std::unique_ptr<platform::IpcConnection> connection;
  };
  class Guard;

  Result<Link> connect(std::string_view client_id);

  platform::Deadline deadline() const { return std::chrono::steady_clock::now() + budget_; }

  Connector connect_;
  std::uint32_t pid_;
  std::chrono::milliseconds budget_;
  std::mutex mutex_;
  bool poisoned_ = false;  // an earlier holder left by an exception: the state is not trusted
  std::optional<Link> link_;
};

}  // namespace hinto::discord
