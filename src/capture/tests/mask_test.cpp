/*
 * Tests hiding a rectangle of a screenshot: clipArea cuts the rectangle to the picture, and
 * blackedOut gives a view in which that part is black. The second test starts from a known colour
 * grid and compares each pixel with its grid colour or with black, while checking that the source
 * bytes stay unchanged.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "mask.h"
#include "testkit.h"

namespace hinto::capture {
namespace {

TEST(CaptureMask, AreaIsClippedToThePicture) {
  struct Case { const char* what; Area area, expected; };
  // The area {50, -4, 40, 10} ends before x 90 and y 6, so a 64 × 36 picture keeps {50, 0, 14, 6}
  // of it. Areas without any overlap have to give the empty {}.
  const Case cases[] = {
      {"inside", {10, 5, 20, 10}, {10, 5, 20, 10}},
      {"past the top-right corner", {50, -4, 40, 10}, {50, 0, 14, 6}},
      {"past the left and bottom edges", {-8, 30, 12, 20}, {0, 30, 4, 6}},
      {"covers the whole picture", {-100, -100, 500, 500}, {0, 0, 64, 36}},
      {"wholly right of the picture", {64, 0, 10, 10}, {}},
      {"wholly above the picture", {0, -10, 10, 10}, {}},
      {"empty", {5, 5, 0, 7}, {}},
      {"far off, where int sums would wrap", {INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX}, {}},
      {"from far left, reaching on", {INT_MIN + 1, 0, INT_MAX, 10}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clipArea(c.area, 64, 36), c.expected) << c.what;
}

TEST(CaptureMask, OnlyTheAreaTurnsBlackAndTheGrabIsLeftAlone) {
  const testkit::Picture grab = testkit::gridPicture(64, 36);
  const std::vector<std::uint8_t> before = grab.bytes;
  struct Case { const char* what; Area area, painted; };
  const Case cases[] = {
      {"partly off the top-right corner (the overlay's place)", {40, -6, 30, 16}, {40, 0, 24, 10}},
      {"inside", {3, 20, 5, 4}, {3, 20, 5, 4}},
      {"off the picture", {-20, 0, 20, 36}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> storage;
    const PixelView out = blackedOut(grab.view(), c.area, storage);
    EXPECT_EQ(grab.bytes, before) << c.what << ": the grab itself is not written to";
    if (c.painted.empty()) {
      // Comparing pointers instead of pixels shows that the original buffer itself is handed back.
      EXPECT_EQ(out.data, grab.bytes.data()) << c.what << ": nothing to hide, no copy";
      continue;
    }
    const RgbImage rgb = toRgb(out);
    int wrong = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x) {
        // The right and bottom ends are exclusive: {3, 20, 5, 4} covers x 3 to 7 and y 20 to 23.
        const bool hidden = x >= c.painted.x && x < c.painted.x + c.painted.width && y >= c.painted.y &&
                            y < c.painted.y + c.painted.height;
        const testkit::Rgb g = testkit::gridColour(x * 4 / 64, y * 4 / 36);
        const std::uint8_t* p = &rgb.pixels[(std::size_t(y) * 64 + x) * 3];
        const testkit::Rgb want = hidden ? testkit::Rgb{0, 0, 0} : g;
        // Mismatches are counted and reported once per case, as a check per pixel could print 2304
        // failures.
        if (p[0] != want.r || p[1] != want.g || p[2] != want.b) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

}  // namespace
}  // namespace hinto::capture
