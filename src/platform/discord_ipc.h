#pragma once
// The local connection to the Discord desktop client.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace hinto::platform {

// A connected, blocking byte stream. Each call returns an error text, or nothing on success.
class IpcConnection {
 public:
  virtual ~IpcConnection() = default;
  // Writes every byte, however many system calls it takes.
  virtual std::optional<std::string> write_all(std::span<const std::byte> data) = 0;
  // Fills the whole buffer; the peer closing first is an error.
  virtual std::optional<std::string> read_exact(std::span<std::byte> data) = 0;
};

// Opens the first Discord IPC endpoint (discord-ipc-0 … discord-ipc-9) that accepts a
// connection. On failure returns null and sets `error`.
std::unique_ptr<IpcConnection> connect_discord_ipc(std::string& error);

std::uint32_t current_process_id();

}  // namespace hinto::platform
