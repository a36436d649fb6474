#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hinto::capture {

// Standard Base64 (A–Z a–z 0–9 + /) with "=" padding and no line breaks, appended to out.
void appendBase64(std::span<const std::uint8_t> bytes, std::string& out);

std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace hinto::capture
