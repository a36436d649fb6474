#pragma once
#include <cstdint>
#include <vector>

#include "image.h"
#include "base/result.h"

namespace hinto::capture {

// Baseline JPEG of an RGB picture, written into memory. Errors carry libjpeg's own message.
Result<std::vector<std::uint8_t>> encodeJpeg(const RgbImage& image, int quality = 85);

}  // namespace hinto::capture
