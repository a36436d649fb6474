#pragma once
// The JSON payloads sent to Discord and the texts that go into them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hinto::discord {

inline constexpr std::size_t kMaxTextBytes = 128;

// At most `limit` bytes of UTF-8: cut after byte `limit`, moved back to the start of a
// character the cut would split (so only whole characters remain).
std::string shorten_utf8(std::string_view text, std::size_t limit = kMaxTextBytes);

// A fresh random version-4 UUID, lower-case hyphenated.
std::string new_nonce();

std::string handshake_payload(std::string_view client_id);

// SET_ACTIVITY with the two status lines (each shortened, left out when absent) and the fixed
// image; the clear form sends a null activity.
std::string set_activity_payload(std::uint32_t pid, const std::optional<std::string>& details,
                                 const std::optional<std::string>& state, std::string_view nonce);
std::string clear_activity_payload(std::uint32_t pid, std::string_view nonce);

}  // namespace hinto::discord
