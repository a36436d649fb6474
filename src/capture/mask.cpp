/*
 * Blacks out a rectangle of a borrowed picture while leaving the original pixels untouched: the
 * rectangle is clipped to the picture, then zeroed in a copy.
 */
#include "mask.h"

#include <algorithm>
#include <cstring>

namespace hinto::capture {

Area clipArea(const Area& area, int width, int height) {
  if (area.empty() || width <= 0 || height <= 0) return {};
  // 64-bit sums: a far-off area must not wrap around onto the picture.
  const long long left = std::max<long long>(area.x, 0);
  const long long top = std::max<long long>(area.y, 0);
  const long long right = std::min<long long>(static_cast<long long>(area.x) + area.width, width);
  const long long bottom = std::min<long long>(static_cast<long long>(area.y) + area.height, height);
  if (right <= left || bottom <= top) return {};
  // An area at x = -50 with width 120 keeps x = 0 and width 70.
  return {int(left), int(top), int(right - left), int(bottom - top)};
}

PixelView blackedOut(const PixelView& src, const Area& area, std::vector<std::uint8_t>& storage) {
  const Area hit = clipArea(area, src.width, src.height);
  if (hit.empty()) return src;
  // The copy is packed, without the source's row padding, so the returned view needs this stride.
  const std::size_t row = std::size_t(src.width) * 4;
  storage.resize(row * std::size_t(src.height));
  for (int y = 0; y < src.height; ++y) std::memcpy(storage.data() + y * row, src.data + y * src.stride, row);
  for (int y = hit.y; y < hit.y + hit.height; ++y)
    std::memset(storage.data() + y * row + std::size_t(hit.x) * 4, 0, std::size_t(hit.width) * 4);
  // Keeps the size and channel offsets. The view points into storage, which must stay alive and
  // unresized while it is used.
  PixelView out = src;
  out.data = storage.data();
  out.stride = row;
  return out;
}

}  // namespace hinto::capture
