#pragma once
// Discord local RPC framing: two little-endian u32 (opcode, payload length), then the payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hinto::discord {

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2 };

inline constexpr std::size_t kHeaderSize = 8;

std::string encode_frame(std::uint32_t opcode, std::string_view payload);

struct FrameHeader {
  std::uint32_t opcode;
  std::uint32_t length;
};
FrameHeader decode_header(const std::array<std::byte, kHeaderSize>& bytes);

}  // namespace hinto::discord
