// Whether the caret is lit, read from a few pixels around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/linux/caret.h"

using hinto::platform::caret_lit;

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// A 5 x 16 area of `ground`; column 2 holds `caret` on the rows [from, to), column 3 a glyph edge.
std::vector<std::uint8_t> area(Rgb ground, Rgb caret, int from, int to, Rgb glyph, int glyph_rows) {
  std::vector<std::uint8_t> px(5 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 5; ++x) {
      Rgb c = ground;
      if (x == 2 && y >= from && y < to) c = caret;
      if (x == 3 && y < glyph_rows) c = glyph;
      std::uint8_t* p = &px[(y * 5 + x) * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
    }
  return px;
}

TEST(CaretLit, ACaretStandsOutFromTheGroundBesideIt) {
  const Rgb dark{14, 16, 22}, light{235, 236, 240}, grey{120, 124, 130}, near_dark{30, 32, 40};
  struct Case {
    const char* what;
    Rgb ground, caret;
    int from, to;
    Rgb glyph;  // right of the caret, on the top rows
    int glyph_rows;
    bool lit;
  } cases[] = {
      {"light caret on dark ground", dark, light, 0, 16, dark, 0, true},
      {"dark caret on light ground", light, dark, 0, 16, light, 0, true},
      {"unlit: the column is ground", dark, dark, 0, 16, dark, 0, false},
      {"unlit beside a glyph: the glyph is not the caret", dark, dark, 0, 16, grey, 16, false},
      {"lit beside a glyph", dark, light, 0, 16, grey, 16, true},
      {"anti-aliasing noise is not a caret", dark, near_dark, 0, 16, dark, 0, false},
      {"half a caret (being repainted) is not lit", dark, light, 0, 8, dark, 0, false},
  };
  for (const auto& c : cases) {
    auto px = area(c.ground, c.caret, c.from, c.to, c.glyph, c.glyph_rows);
    // Compared with the column left of the caret (the glyph sits right of it).
    EXPECT_EQ(caret_lit(px.data(), 5 * 4, 4, 16, 2, 0), c.lit) << c.what;
  }
  EXPECT_FALSE(caret_lit(nullptr, 0, 4, 0, 0, 1)) << "no rows";
}

}  // namespace
