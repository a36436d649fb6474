/*
 * Checks resizeLanczos3 against a slow double-precision version written from the filter's formula,
 * and its fastest path against its portable one. The reference may differ by 1 per channel because
 * of rounding, while the two paths must agree on each byte. Further tests cover flat colours,
 * padded rows and the channel order of toRgb. The random pictures use fixed seeds, so a failure
 * can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "lanczos.h"
#include "testkit.h"

namespace hinto::capture {
namespace {

using testkit::Picture;

// Straight from the definition, in double precision, one output pixel at a time.
RgbImage referenceResize(const Picture& src, int outW, int outH) {
  // Returns the weights for output pixel i and sets first to the input index of the first weight.
  // When shrinking, the kernel widens with the scale: 256 to 157 is a scale of about 1.63, so it
  // reaches about 4.9 input pixels to each side. When enlarging, stretch stays at 1 and the reach
  // at 3.
  auto weights = [](int in, int out, int i, int& first) {
    const double scale = double(in) / out, stretch = std::max(scale, 1.0);
    // Pixel centres lie at half positions: at a scale of 2, output pixel 0 is centred on 1.0,
    // midway between input pixels 0 and 1.
    const double center = (i + 0.5) * scale;
    std::vector<double> w;
    first = -1;
    double sum = 0;
    for (int j = 0; j < in; ++j) {
      const double d = (j + 0.5 - center) / stretch;
      // d grows with j, so the kept indices form one unbroken run, and first plus the position in
      // w is enough to find each input pixel.
      if (std::abs(d) >= 3.0) continue;
      if (first < 0) first = j;
      // At d = 0 the formula would divide zero by zero, so its limit of 1 is used.
      const double v = d == 0 ? 1.0 : 3 * std::sin(std::numbers::pi * d) * std::sin(std::numbers::pi * d / 3) / (std::numbers::pi * std::numbers::pi * d * d);
      w.push_back(v);
      sum += v;
    }
    // Near an edge part of the kernel falls outside the picture. Dividing by the sum makes the
    // remaining weights add up to 1, which keeps flat colours at their value.
    for (double& v : w) v /= sum;
    return w;
  };
  RgbImage out{outW, outH, std::vector<std::uint8_t>(std::size_t(outW) * outH * 3)};
  const int offsets[3] = {src.red, src.green, src.blue};
  for (int y = 0; y < outH; ++y) {
    int fy = 0;
    const auto wy = weights(src.height, outH, y, fy);
    for (int x = 0; x < outW; ++x) {
      int fx = 0;
      const auto wx = weights(src.width, outW, x, fx);
      for (int c = 0; c < 3; ++c) {
        double acc = 0;
        // The index assumes rows without padding, as Picture stores them.
        for (std::size_t i = 0; i < wy.size(); ++i)
          for (std::size_t j = 0; j < wx.size(); ++j)
            acc += wy[i] * wx[j] * src.bytes[((fy + i) * src.width + fx + j) * 4 + offsets[c]];
        // Negative kernel weights can push the sum below 0 or above 255, and a bare cast would
        // wrap it around, so it is clamped after rounding.
        out.pixels[(std::size_t(y) * outW + x) * 3 + c] = std::uint8_t(std::clamp(std::lround(acc), 0L, 255L));
      }
    }
  }
  return out;
}

Picture noisePicture(int w, int h, int red, int green, int blue, unsigned seed) {
  Picture p = testkit::makePicture(w, h, red, green, blue);
  std::mt19937 rng(seed);
  // The unused fourth byte of each pixel gets noise too, so a scaler that mixed it into a colour
  // would miss the reference.
  for (auto& b : p.bytes) b = std::uint8_t(rng());
  return p;
}

// Both sides must be at least 2, because the gradients divide by w - 1 and h - 1.
Picture smoothPicture(int w, int h) {
  Picture p = testkit::makePicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.set(x, y, std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)),
            (x / 7 + y / 5) % 2 ? 230 : 25);  // sharp edges make the kernel overshoot
  return p;
}

// b must hold at least as many bytes as a; the caller asserts equal sizes first.
int maxDifference(const RgbImage& a, const RgbImage& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

TEST(Scaler, MatchesSlowReferenceWithinRounding) {
  struct Case { const char* what; Picture src; int outW, outH; };
  const Case cases[] = {
      {"noise, screen ratio", noisePicture(256, 144, 2, 1, 0, 1), 157, 88},
      {"noise, RGBX order, odd sizes", noisePicture(101, 67, 0, 1, 2, 2), 37, 29},
      {"smooth with edges", smoothPicture(320, 180), 196, 110},
      {"4K ratio (wider kernel)", noisePicture(384, 216, 2, 1, 0, 5), 157, 88},
      {"different factors across and down", smoothPicture(300, 90), 61, 80},
      {"tiny target", noisePicture(40, 30, 2, 1, 0, 3), 3, 2},
      {"one row", noisePicture(64, 1, 2, 1, 0, 4), 20, 1},
  };
  for (const Case& c : cases) {
    const RgbImage ref = referenceResize(c.src, c.outW, c.outH);
    for (ScalerPath path : {ScalerPath::Fastest, ScalerPath::Portable}) {
      const RgbImage got = resizeLanczos3(c.src.view(), c.outW, c.outH, path);
      ASSERT_EQ(got.width, c.outW);
      ASSERT_EQ(got.height, c.outH);
      ASSERT_EQ(got.pixels.size(), ref.pixels.size());
      EXPECT_LE(maxDifference(got, ref), 1) << c.what << (path == ScalerPath::Fastest ? " (fastest)" : " (portable)");
    }
  }
}

TEST(Scaler, VectorAndPortablePathsAgreeExactlyOnScreenSizedInput) {
  // Every output pixel of a full-size frame, including the right and bottom edge windows.
  const Picture src = noisePicture(2560, 1440, 2, 1, 0, 7);
  const RgbImage fast = resizeLanczos3(src.view(), 1568, 882, ScalerPath::Fastest);
  const RgbImage portable = resizeLanczos3(src.view(), 1568, 882, ScalerPath::Portable);
  ASSERT_EQ(fast.pixels.size(), portable.pixels.size());
  // Differences are summed over 1568 * 882 * 3 = 4148928 bytes and reported as one number.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < fast.pixels.size(); ++i) differing += fast.pixels[i] != portable.pixels[i];
  EXPECT_EQ(differing, 0u);
}

TEST(Scaler, FlatColourStaysExactAndStrideIsHonoured) {
  Picture src = testkit::makePicture(640, 360);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) src.set(x, y, 12, 200, 99);
  // Same picture with padding at the end of every row, which must never be read.
  std::vector<std::uint8_t> padded(std::size_t(640 * 4 + 64) * 360, 0x00);
  // Each padded row has 2624 bytes, of which the last 64 stay 0. The colour is flat, so a padding
  // byte taken for a pixel would darken the output and break the exact match.
  for (int y = 0; y < 360; ++y)
    std::copy_n(&src.bytes[std::size_t(y) * 640 * 4], 640 * 4, &padded[std::size_t(y) * (640 * 4 + 64)]);
  const PixelView view{padded.data(), 640, 360, 640 * 4 + 64, 2, 1, 0};
  const RgbImage out = resizeLanczos3(view, 392, 221);
  for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
    ASSERT_EQ(out.pixels[i], 12);
    ASSERT_EQ(out.pixels[i + 1], 200);
    ASSERT_EQ(out.pixels[i + 2], 99);
  }
}

TEST(Scaler, ToRgbReordersChannels) {
  Picture src = testkit::makePicture(3, 2, 0, 1, 2);  // RGBX
  src.set(2, 1, 1, 2, 3);
  const RgbImage out = toRgb(src.view());
  ASSERT_EQ(out.pixels.size(), 18u);
  // Pixel (2, 1) of a picture 3 pixels wide starts at byte (1 * 3 + 2) * 3 = 15 of the output.
  EXPECT_EQ(out.pixels[15], 1);
  EXPECT_EQ(out.pixels[16], 2);
  EXPECT_EQ(out.pixels[17], 3);
}

}  // namespace
}  // namespace hinto::capture
