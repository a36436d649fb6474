/*
 * Packs and unpacks the eight-byte header, opcode then payload length, both little-endian whatever
 * the host's byte order; decoding leaves the length for the caller to check.
 */
#include "frame.h"

namespace hinto::discord {
namespace {

void put_u32le(std::string& out, std::uint32_t v) {
  // Low byte first: 300 (0x12C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32le(const std::byte* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::string encode_frame(std::uint32_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_u32le(out, opcode);
  put_u32le(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

FrameHeader decode_header(const std::array<std::byte, kHeaderSize>& bytes) {
  return {get_u32le(bytes.data()), get_u32le(bytes.data() + 4)};
}

}  // namespace hinto::discord
