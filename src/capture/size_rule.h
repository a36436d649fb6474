#pragma once

namespace hinto::capture {

// Longest side a screenshot may have, in pixels.
inline constexpr int kMaxSide = 1568;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Fits width × height inside limit × limit keeping the aspect ratio; images that already fit
// keep their size. Each side is rounded to the nearest whole number and is at least 1.
Size fitWithin(int width, int height, int limit = kMaxSide);

}  // namespace hinto::capture
