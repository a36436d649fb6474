#pragma once
// Hiding part of a grabbed picture (the overlay's own window) before the picture leaves the host.
#include <cstdint>
#include <vector>

#include "capture/image.h"

namespace hinto::capture {

struct Area {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Area&, const Area&) = default;
};

// The part of `area` that lies on a width × height picture; empty when none does.
Area clipArea(const Area& area, int width, int height);

// `src` with `area` (picture coordinates, may reach past the edges) painted black. When some of the
// area lies on the picture, the answer views a copy kept in `storage`; otherwise it is `src` itself.
PixelView blackedOut(const PixelView& src, const Area& area, std::vector<std::uint8_t>& storage);

}  // namespace hinto::capture
