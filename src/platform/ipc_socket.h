#pragma once
// The local connection to the Discord desktop client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace hinto::platform {

using Deadline = std::chrono::steady_clock::time_point;

// A connected byte stream. Each call returns an error text, or nothing on success; neither
// waits past the deadline set last (a peer that trickles bytes cannot hold a call longer).
class IpcConnection {
 public:
  virtual ~IpcConnection() = default;
  virtual void set_deadline(Deadline deadline) = 0;
  // Writes every byte, however many system calls it takes.
  virtual std::optional<std::string> write_all(std::span<const std::byte> data) = 0;
  // Fills the whole buffer; the peer closing first is an error.
  virtual std::optional<std::string> read_exact(std::span<std::byte> data) = 0;
};

// Opens the first Discord IPC endpoint (discord-ipc-0 … discord-ipc-9) that accepts a
// connection and belongs to our own user. On failure returns null and sets `error`.
std::unique_ptr<IpcConnection> connect_discord_ipc(std::string& error);

std::uint32_t current_process_id();

}  // namespace hinto::platform
