#pragma once
// Shared between the portable and the vector scaler passes; both must compute the same numbers.
#include <cstdint>
#include <vector>

#include "image.h"

namespace hinto::capture::detail {

inline constexpr int kWeightBits = 14;  // weights are fixed point, summing to 1 << kWeightBits
inline constexpr int kMidBits = 6;      // extra fraction bits kept between the two passes

// Filter taps for one axis: output i reads source indices start[i] .. start[i] + count - 1.
struct Taps {
  int count = 0;
  bool padded = false;  // count is a multiple of the requested padding (vector code may run)
  std::vector<int> start;
  std::vector<std::int16_t> weights;  // count per output, zero where the window is shorter
};

Taps makeTaps(int inSize, int outSize, int padding);

// Horizontal pass of one source row into outWidth RGB triples of 16-bit values scaled by
// 1 << kMidBits. out needs room for one extra value after the last triple.
void horizontalRowPortable(const std::uint8_t* row, const PixelView& fmt, const Taps& taps,
                           std::int16_t* out);
// Vertical pass: n values from `count` rows, weighted, rounded and clamped to bytes.
void verticalRowPortable(const std::int16_t* const* rows, const std::int16_t* weights, int count,
                         int n, std::uint8_t* out);

// Vector forms, present when built for x86-64.
bool haveAvx2();
struct Avx2Horizontal {
  std::vector<std::int16_t> weights;  // per output, per 4 taps: (w0,w1)×4 then (w2,w3)×4
  alignas(32) std::uint8_t shuffle[32];
};
Avx2Horizontal prepareAvx2Horizontal(const Taps& taps, const PixelView& fmt);
void horizontalRowAvx2(const std::uint8_t* row, const Taps& taps, const Avx2Horizontal& plan,
                       std::int16_t* out);
void verticalRowAvx2(const std::int16_t* const* rows, const std::int16_t* weights, int count, int n,
                     std::uint8_t* out);

}  // namespace hinto::capture::detail
