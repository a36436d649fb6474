/*
 * Opens the link, sends status frames over it and turns failures into error results. A call to
 * init must succeed before set can send; the link is stored only after the handshake completes, so
 * a failed init leaves none and can be tried again. init, set and clear hold the mutex throughout
 * their I/O, so they run one at a time.
 */
#include "discord_rpc.h"

#include <array>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity.h"
#include "frame.h"

namespace hinto::discord {
namespace {

// Discord's READY answer is a few kilobytes; anything near this is not Discord.
constexpr std::uint32_t kMaxReply = 1u << 20;

// A view, not a copy: s must live until the write returns, as a temporary frame passed within the
// same expression does.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string close_reason(const std::string& payload) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so the
  // raw payload becomes the reason.
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_object() && j.contains("message") && j["message"].is_string()) return j["message"].get<std::string>();
  return payload;
}

}  // namespace

// Holds the mutex and marks the state poisoned when the holder leaves by an exception.
class DiscordRpc::Guard {
 public:
  explicit Guard(DiscordRpc& rpc) : rpc_(rpc), lock_(rpc.mutex_), exceptions_(std::uncaught_exceptions()) {}
  // The body runs before lock_ is destroyed, so the flag is written under the mutex. Comparing
  // with the count at entry ignores exceptions already in flight when the guard was made.
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) rpc_.poisoned_ = true;
  }
  bool poisoned() const { return rpc_.poisoned_; }

 private:
  DiscordRpc& rpc_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

DiscordRpc::DiscordRpc(Connector connect, std::uint32_t pid, std::chrono::milliseconds budget)
    : connect_(std::move(connect)), pid_(pid), budget_(budget) {}

Result<DiscordRpc::Link> DiscordRpc::connect(std::string_view client_id) {
  std::string error;
  auto connection = connect_(error);
  if (!connection) return err(error);
  // Set once for the write and both reads, so they share one budget instead of getting a fresh one
  // each.
  connection->set_deadline(deadline());
  if (auto e = connection->write_all(bytes_of(encode_frame(kHandshake, handshake_payload(client_id))))) return err(*e);

  std::array<std::byte, kHeaderSize> header;
  if (auto e = connection->read_exact(header)) return err(*e);
  auto [opcode, length] = decode_header(header);
  // Checked before the payload is allocated, since the peer chooses the length: 1048576 passes,
  // 1048577 is refused.
  if (length > kMaxReply) return err("Discord IPC handshake reply too large");
  std::string payload(length, '\0');
  if (auto e = connection->read_exact(std::as_writable_bytes(std::span(payload.data(), payload.size())))) {
    return err(*e);
  }
  // Discord answers a refused handshake (e.g. an unknown application id) with a close frame;
  // keeping that link would fail every later status for the rest of the run.
  if (opcode == kClose) return err("Discord closed the IPC connection: " + close_reason(payload));
  return Link{std::string(client_id), std::move(connection)};
}

Status DiscordRpc::init(std::string_view client_id) {
  Guard guard(*this);
  if (guard.poisoned()) return err(kPoisoned);
  if (link_) return ok_status();
  HINTO_TRY(link, connect(client_id));
  link_ = std::move(link);
  return ok_status();
}

Status DiscordRpc::set(const std::optional<std::string>& details, const std::optional<std::string>& state) {
  Guard guard(*this);
  if (guard.poisoned()) return err(kPoisoned);
  if (!link_) return err(kNotInitialized);
  auto frame = encode_frame(kFrame, set_activity_payload(pid_, details, state, new_nonce()));
  link_->connection->set_deadline(deadline());
  if (auto e = link_->connection->write_all(bytes_of(frame))) return err(*e);
  return ok_status();
}

Status DiscordRpc::clear() {
  Guard guard(*this);
  if (guard.poisoned()) return err(kPoisoned);
  // Without a link there is nothing to clear, so this succeeds where set would fail.
  if (!link_) return ok_status();
  auto frame = encode_frame(kFrame, clear_activity_payload(pid_, new_nonce()));
  link_->connection->set_deadline(deadline());
  (void)link_->connection->write_all(bytes_of(frame));
  return ok_status();
}

std::optional<std::string> DiscordRpc::linked_client_id() {
  // Takes the bare mutex, not a Guard, so it still answers after poisoning.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!link_) return std::nullopt;
  return link_->client_id;
}

}  // namespace hinto::discord
