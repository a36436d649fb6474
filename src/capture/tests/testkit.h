#pragma once
// Helpers for the capture tests: decoding what the pipeline answers, and test pictures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/image.h"

namespace hinto::capture::testkit {

std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text);

struct DecodedJpeg {
  int width = 0, height = 0, components = 0;
  bool baseline = false;  // SOF0 frame, sequential Huffman coding
  std::vector<std::uint8_t> rgb;
  std::string error;
};
DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& bytes);

// A 4-byte-per-pixel picture with red/green/blue at the given offsets.
struct Picture {
  int width = 0, height = 0, red = 2, green = 1, blue = 0;
  std::vector<std::uint8_t> bytes;
  PixelView view() const { return {bytes.data(), width, height, std::size_t(width) * 4, red, green, blue}; }
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
};
Picture makePicture(int width, int height, int red = 2, int green = 1, int blue = 0);

// The colour of block (bx, by) of a 4 × 4 grid of flat colours used as a known screen content.
struct Rgb { int r, g, b; };
Rgb gridColour(int bx, int by);
Picture gridPicture(int width, int height);

}  // namespace hinto::capture::testkit

namespace hinto::capture::testkit {
// Largest channel difference between a decoded picture and the 4 × 4 grid, over every pixel at
// least `margin` pixels away from a block border (where the filter and JPEG blur the edge).
int gridDifference(const DecodedJpeg& image, int margin);
}  // namespace hinto::capture::testkit
