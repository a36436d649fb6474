/*
 * Resamples pictures in two fixed-point passes. makeTaps turns the kernel into integer weights for
 * each output position of one axis; the horizontal pass filters source rows into 16-bit
 * intermediates, and the vertical pass combines several of those into one row of bytes.
 * resizeLanczos3 builds the taps for both axes, picks the vector or portable form for each axis
 * separately, and drives the passes one output row at a time. toRgb is the unscaled route.
 */
#include "lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lanczos_internal.h"

namespace hinto::capture {

double lanczos3(double x) {
  x = std::abs(x);
  // The formula below would divide zero by zero here; its limit is 1.
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace detail {

Taps makeTaps(int inSize, int outSize, int padding) {
  const double scale = double(inSize) / outSize;
  const double stretch = std::max(scale, 1.0);
  const double support = 3.0 * stretch;

  std::vector<int> first(outSize), last(outSize);
  int maxTaps = 1;
  for (int i = 0; i < outSize; ++i) {
    // Output centre in source coordinates. For 100 to 50 pixels, output 25 has centre 51 and
    // support 6, so it reads source pixels 45 to 56, 12 taps.
    const double center = (i + 0.5) * scale;
    // Source pixel j (centre j + 0.5) contributes while |j + 0.5 - center| < support.
    first[i] = std::max(0, int(std::floor(center - support - 0.5)) + 1);
    last[i] = std::min(inSize - 1, int(std::ceil(center + support - 0.5)) - 1);
    if (last[i] < first[i]) first[i] = last[i] = std::clamp(int(center), 0, inSize - 1);
    maxTaps = std::max(maxTaps, last[i] - first[i] + 1);
  }

  Taps t;
  // Rounds up to whole vector steps: 10 taps with padding 4 become 12. A source shorter than that
  // cannot hold the window, so the count stays unpadded and the caller must use the portable pass.
  const int padded = (maxTaps + padding - 1) / padding * padding;
  t.padded = padded <= inSize;
  t.count = t.padded ? padded : maxTaps;
  t.start.resize(outSize);
  t.weights.assign(std::size_t(outSize) * t.count, 0);

  std::vector<double> w(maxTaps);
  for (int i = 0; i < outSize; ++i) {
    const double center = (i + 0.5) * scale;
    const int n = last[i] - first[i] + 1;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      w[k] = lanczos3((first[i] + k + 0.5 - center) / stretch);
      sum += w[k];
    }
    // Windows near the end are moved left so a full padded window stays inside the source.
    const int start = std::min(first[i], inSize - t.count);
    // Keeps each weight on its own source pixel after the move: with 10 source pixels, 8 taps and
    // first = 5, start becomes 2 and three zero weights lead.
    const int shift = first[i] - start;
    t.start[i] = start;
    std::int16_t* out = &t.weights[std::size_t(i) * t.count + shift];
    int fixedSum = 0, biggest = 0;
    for (int k = 0; k < n; ++k) {
      // Dividing by the sum makes up for windows clipped at an edge. Rounding can still miss the
      // total: three equal weights give 5461 each, 16383 together, so one is raised to 5462 below.
      out[k] = std::int16_t(std::lround(w[k] / sum * (1 << kWeightBits)));
      fixedSum += out[k];
      if (std::abs(out[k]) > std::abs(out[biggest])) biggest = k;
    }
    // Exact unit sum, so flat areas come out unchanged.
    out[biggest] = std::int16_t(out[biggest] + (1 << kWeightBits) - fixedSum);
  }
  return t;
}

void horizontalRowPortable(const std::uint8_t* row, const PixelView& fmt, const Taps& taps,
                           std::int16_t* out) {
  const int outWidth = int(taps.start.size());
  // Drops 8 of the 14 weight bits: a flat channel of 200 becomes 200 * 64 = 12800. Overshoot from
  // negative weights is not clamped until the vertical pass.
  constexpr int shift = kWeightBits - kMidBits;
  for (int i = 0; i < outWidth; ++i) {
    const std::uint8_t* p = row + std::size_t(taps.start[i]) * 4;
    const std::int16_t* w = &taps.weights[std::size_t(i) * taps.count];
    int r = 0, g = 0, b = 0;
    for (int k = 0; k < taps.count; ++k, p += 4) {
      r += w[k] * p[fmt.red];
      g += w[k] * p[fmt.green];
      b += w[k] * p[fmt.blue];
    }
    out[3 * i] = std::int16_t((r + (1 << (shift - 1))) >> shift);
    out[3 * i + 1] = std::int16_t((g + (1 << (shift - 1))) >> shift);
    out[3 * i + 2] = std::int16_t((b + (1 << (shift - 1))) >> shift);
  }
}

void verticalRowPortable(const std::int16_t* const* rows, const std::int16_t* weights, int count,
                         int n, std::uint8_t* out) {
  // Removes both scales at once: 12800 * 16384 >> 20 is 200 again.
  constexpr int shift = kWeightBits + kMidBits;
  for (int x = 0; x < n; ++x) {
    int acc = 0;
    for (int k = 0; k < count; ++k) acc += weights[k] * rows[k][x];
    out[x] = std::uint8_t(std::clamp((acc + (1 << (shift - 1))) >> shift, 0, 255));
  }
}

}  // namespace detail

RgbImage toRgb(const PixelView& src) {
  RgbImage out{src.width, src.height, std::vector<std::uint8_t>(std::size_t(src.width) * src.height * 3)};
  std::uint8_t* o = out.pixels.data();
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* p = src.data + y * src.stride;
    for (int x = 0; x < src.width; ++x, p += 4) {
      *o++ = p[src.red];
      *o++ = p[src.green];
      *o++ = p[src.blue];
    }
  }
  return out;
}

RgbImage resizeLanczos3(const PixelView& src, int outWidth, int outHeight, ScalerPath path) {
  using namespace detail;
  RgbImage out{outWidth, outHeight, std::vector<std::uint8_t>(std::size_t(outWidth) * outHeight * 3)};
  if (outWidth <= 0 || outHeight <= 0 || src.width <= 0 || src.height <= 0) return out;

  // The paddings match the vector steps: four pixels per load across, two rows per multiply-add
  // down.
  const Taps across = makeTaps(src.width, outWidth, 4);
  const Taps down = makeTaps(src.height, outHeight, 2);
  const bool vector = path == ScalerPath::Fastest && haveAvx2();
  const bool vectorAcross = vector && across.padded;
  const bool vectorDown = vector && down.padded;
  Avx2Horizontal plan;
  if (vectorAcross) plan = prepareAvx2Horizontal(across, src);

  // Only the source rows the current output row needs are kept, in a ring of row buffers.
  const int n = outWidth * 3;
  // The spare room takes the extra value the vector pass stores after the last triple.
  const std::size_t rowLen = std::size_t(n) + 16;
  const int ring = down.count;
  std::vector<std::int16_t> mid(rowLen * ring);
  std::vector<const std::int16_t*> rows(ring);
  int done = 0;  // source rows filtered so far

  for (int y = 0; y < outHeight; ++y) {
    const int start = down.start[y];
    // Window starts never move back, so a new row only overwrites one that is no longer needed.
    // With a ring of 4 and start going from 5 to 7, rows 9 and 10 replace rows 5 and 6.
    for (; done < start + down.count; ++done) {
      const std::uint8_t* row = src.data + std::size_t(done) * src.stride;
      std::int16_t* slot = &mid[rowLen * (done % ring)];
      if (vectorAcross) horizontalRowAvx2(row, across, plan, slot);
      else horizontalRowPortable(row, src, across, slot);
    }
    // Puts the ring back in source order, so that weight k meets source row start + k.
    for (int k = 0; k < down.count; ++k) rows[k] = &mid[rowLen * ((start + k) % ring)];
    const std::int16_t* w = &down.weights[std::size_t(y) * down.count];
    std::uint8_t* o = &out.pixels[std::size_t(y) * n];
    if (vectorDown) verticalRowAvx2(rows.data(), w, down.count, n, o);
    else verticalRowPortable(rows.data(), w, down.count, n, o);
  }
  return out;
}

}  // namespace hinto::capture
