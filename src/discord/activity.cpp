/*
 * Builds the JSON text of the handshake and of the activity commands, trimming status lines to a
 * byte limit. Both activity payloads go through one shared envelope, which puts the pid and the
 * activity under args and adds the caller's nonce. Keys keep their insertion order, and no state
 * is held between calls.
 */
#include "activity.h"

#include <array>
#include <random>

#include <nlohmann/json.hpp>

namespace hinto::discord {
namespace {

using Ordered = nlohmann::ordered_json;

// Invalid UTF-8 in a string is replaced with U+FFFD; the default handler would throw, and a throw
// inside a DiscordRpc call poisons it for good.
std::string dump(const Ordered& j) { return j.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

Ordered command(std::uint32_t pid, Ordered activity, std::string_view nonce) {
  Ordered args;
  args["pid"] = pid;
  args["activity"] = std::move(activity);
  Ordered out;
  out["cmd"] = "SET_ACTIVITY";
  out["args"] = std::move(args);
  out["nonce"] = nonce;
  return out;
}

}  // namespace

std::string shorten_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // With limit 128 and a two-byte character at bytes 127 and 128, text[128] is a continuation
  // byte, so cut drops to 127 and the whole character goes.
  std::size_t cut = limit;
  // text[cut] is the first byte left out; while it continues a character, that character
  // started before the cut and goes too.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string new_nonce() {
  std::random_device rd;
  std::array<unsigned char, 16> b;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    auto r = rd();
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit grouping.
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

std::string handshake_payload(std::string_view client_id) {
  Ordered j;
  j["v"] = 1;
  j["client_id"] = client_id;
  return dump(j);
}

std::string set_activity_payload(std::uint32_t pid, const std::optional<std::string>& details,
                                 const std::optional<std::string>& state, std::string_view nonce) {
  Ordered activity = Ordered::object();
  if (state) activity["state"] = shorten_utf8(*state);
  if (details) activity["details"] = shorten_utf8(*details);
  activity["assets"] = {{"large_image", "hinto_logo"}, {"large_text", "Hinto \u2014 AI gaming companion"}};
  return dump(command(pid, std::move(activity), nonce));
}

std::string clear_activity_payload(std::uint32_t pid, std::string_view nonce) {
  // nullptr becomes a JSON null, so the activity key is still present in args.
  return dump(command(pid, nullptr, nonce));
}

}  // namespace hinto::discord
