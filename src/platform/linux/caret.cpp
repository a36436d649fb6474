/*
 * Compares two pixel columns row by row and calls the caret lit when enough rows differ clearly in
 * at least one of the first three channels.
 */
#include "platform/linux/caret.h"

#include <algorithm>
#include <cstdlib>

namespace hinto::platform {

bool caret_lit(const std::uint8_t* pixels, int stride, int channels, int height, int caret_x, int beside_x) {
  if (height <= 0) return false;
  constexpr int kContrast = 48;  // per channel, out of 255: well above anti-aliasing noise
  int standing_out = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<long>(y) * stride;
    const std::uint8_t* c = row + caret_x * channels;
    const std::uint8_t* b = row + beside_x * channels;
    int diff = 0;
    for (int ch = 0; ch < 3; ++ch) diff = std::max(diff, std::abs(int(c[ch]) - int(b[ch])));
    if (diff >= kContrast) ++standing_out;
  }
  // Three quarters in whole numbers: of 10 rows, 8 pass (32 >= 30) and 7 do not (28 < 30).
  return standing_out * 4 >= height * 3;
}

}  // namespace hinto::platform
