#include "size_rule.h"

#include <algorithm>
#include <cmath>

namespace hinto::capture {

Size fitWithin(int width, int height, int limit) {
  if (width <= limit && height <= limit) return {width, height};
  const double factor = std::min(double(limit) / width, double(limit) / height);
  // std::lround rounds halves away from zero, which for positive sizes is "nearest, halves up".
  const auto side = [&](int v) { return std::max(1, int(std::lround(v * factor))); };
  // The longer side lands on the limit exactly; computing it through the factor could give
  // limit ± 1 ulp and is clamped for safety.
  return {std::min(side(width), limit), std::min(side(height), limit)};
}

}  // namespace hinto::capture
