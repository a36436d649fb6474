#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hinto::capture {

// A borrowed picture of 4-byte pixels (such as a screen grab), 8 bits per channel. The offsets
// say where red, green and blue sit inside each pixel; the fourth byte is ignored.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  int red = 2, green = 1, blue = 0;
};

// Packed 8-bit RGB, rows of width * 3 bytes.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Drops the fourth byte and reorders to RGB without scaling.
RgbImage toRgb(const PixelView& src);

}  // namespace hinto::capture
