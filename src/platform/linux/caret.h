// Deciding from the window's pixels whether the blinking caret is lit at this moment.
#pragma once

#include <cstdint>

namespace hinto::platform {

// Pixels of a small area around the caret, `channels` bytes per pixel (colour first), `stride` bytes per row. The caret
// is the column `caret_x`; `beside_x` is a column next to it that the caret never covers. The caret is lit when it
// stands out from that column on most rows (a dark caret on light ground counts too).
bool caret_lit(const std::uint8_t* pixels, int stride, int channels, int height, int caret_x, int beside_x);

}  // namespace hinto::platform
