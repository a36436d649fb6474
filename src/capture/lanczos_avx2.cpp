// AVX2 forms of the two scaler passes. Same fixed-point arithmetic as the portable ones, so the
// results are bit-identical; the functions carry their own target attribute and are only called
// after haveAvx2() said yes.
#include <algorithm>
#include <cstring>

#include "lanczos_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Enables AVX2 for single functions, so that the others, haveAvx2() among them, can run on
// processors without it.
#define HINTO_AVX2 __attribute__((target("avx2")))
#endif

namespace hinto::capture::detail {

#if defined(HINTO_AVX2)

bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Done once per resize, so the row loop only has to load its weights in sequence. taps.count must
// be a multiple of 4, which taps.padded tells the caller.
Avx2Horizontal prepareAvx2Horizontal(const Taps& taps, const PixelView& fmt) {
  Avx2Horizontal plan;
  // Each 128-bit lane turns two pixels into (c of pixel a, c of pixel b) 16-bit pairs for
  // c = red, green, blue, then a zero pair; the low lane takes pixels 0–1, the high lane 2–3.
  const int channels[3] = {fmt.red, fmt.green, fmt.blue};
  // A shuffle index with its high bit set writes zero. That supplies the upper byte of each 16-bit
  // value and the whole fourth pair.
  std::memset(plan.shuffle, 0x80, sizeof plan.shuffle);
  for (int lane = 0; lane < 2; ++lane)
    for (int c = 0; c < 3; ++c) {
      // Both lanes receive the same four pixels, hence the lane * 8 offset. With red = 2 the low
      // lane picks bytes 2 and 6, the high lane 10 and 14.
      plan.shuffle[lane * 16 + c * 4] = std::uint8_t(lane * 8 + channels[c]);
      plan.shuffle[lane * 16 + c * 4 + 2] = std::uint8_t(lane * 8 + 4 + channels[c]);
    }
  const std::size_t outputs = taps.start.size();
  plan.weights.resize(outputs * taps.count * 4);
  std::int16_t* o = plan.weights.data();
  for (std::size_t i = 0; i < outputs; ++i) {
    const std::int16_t* w = &taps.weights[i * taps.count];
    for (int g = 0; g < taps.count; g += 4)
      for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 4; ++c) {
          *o++ = w[g + 2 * half];
          *o++ = w[g + 2 * half + 1];
        }
  }
  return plan;
}

namespace {

// A positive Groups fixes the inner loop's length at compile time; 0 takes it from the argument
// instead.
template <int Groups>
HINTO_AVX2 void horizontalGroups(const std::uint8_t* row, const Taps& taps, const Avx2Horizontal& plan,
                                 std::int16_t* out, int groups) {
  constexpr int shift = kWeightBits - kMidBits;
  // This aligned load relies on the alignas(32) of the plan's shuffle array.
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle));
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const std::int16_t* w = plan.weights.data();
  const int n = Groups > 0 ? Groups : groups;
  const int outWidth = int(taps.start.size());
  for (int i = 0; i < outWidth; ++i) {
    const std::uint8_t* p = row + std::size_t(taps.start[i]) * 4;
    __m256i acc = _mm256_setzero_si256();
    // Each step reads four whole pixels. Padded windows end inside the source row, so the load
    // does too. The weight pointer runs on from one output to the next.
    for (int g = 0; g < n; ++g, p += 16, w += 16) {
      __m256i px = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      px = _mm256_shuffle_epi8(px, mask);
      // Multiplies 16-bit values and adds neighbours: each 32-bit slot gains one channel of two
      // pixels times their two weights.
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
    }
    // The low lane summed pixels 0–1 of each group and the high lane 2–3; together they give the
    // r, g, b and zero totals.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_srai_epi32(_mm_add_epi32(s, round), shift);
    // Writes r, g, b and a zero; the zero is overwritten by the next triple (or lands in padding).
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i), _mm_packs_epi32(s, s));
  }
}

}  // namespace

// Expects padded taps, so the division is exact: 8 taps run as two groups.
HINTO_AVX2 void horizontalRowAvx2(const std::uint8_t* row, const Taps& taps, const Avx2Horizontal& plan,
                                  std::int16_t* out) {
  switch (const int groups = taps.count / 4) {
    case 1: return horizontalGroups<1>(row, taps, plan, out, groups);
    case 2: return horizontalGroups<2>(row, taps, plan, out, groups);
    case 3: return horizontalGroups<3>(row, taps, plan, out, groups);
    case 4: return horizontalGroups<4>(row, taps, plan, out, groups);
    default: return horizontalGroups<0>(row, taps, plan, out, groups);
  }
}

// Takes rows in pairs, so count must be even; makeTaps ensures that with padding 2 when it reports
// padded.
HINTO_AVX2 void verticalRowAvx2(const std::int16_t* const* rows, const std::int16_t* weights, int count,
                                int n, std::uint8_t* out) {
  constexpr int shift = kWeightBits + kMidBits;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < count; k += 2) {
      // Puts the first row's weight in the low half and the second's in the high half. Going
      // through uint16_t stops a negative low weight from spreading its sign upwards: -1 and 2
      // give 0x0002FFFF.
      const __m256i w = _mm256_set1_epi32(int(std::uint16_t(weights[k]) | (std::uint32_t(std::uint16_t(weights[k + 1])) << 16)));
      const std::int16_t* r0 = rows[k] + x;
      const std::int16_t* r1 = rows[k + 1] + x;
      __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0));
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1));
      // Interleaving places the same column of both rows side by side for the multiply-add. Within
      // lanes, a0 gets columns 0–3 and 8–11, a1 gets 4–7 and 12–15.
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), w));
      u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 16));
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 16));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), w));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), w));
    }
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, round), shift);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, round), shift);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, round), shift);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, round), shift);
    // The unpacks worked within 128-bit lanes; packing undoes that up to one qword permute.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    // The packed quarters hold columns 0–7, 16–23, 8–15 and 24–31; 0xD8 swaps the middle two. The
    // saturating packs have already done the clamping to 0..255.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  // Finishes the values that do not fill a block of 32: for n = 300, nine blocks cover 288 and 12
  // remain.
  for (; x < n; ++x) {
    int acc = 0;
    for (int k = 0; k < count; ++k) acc += weights[k] * rows[k][x];
    out[x] = std::uint8_t(std::clamp((acc + (1 << (shift - 1))) >> shift, 0, 255));
  }
}

#else

// Answering false keeps resizeLanczos3 on the portable passes, so the empty stubs below are not
// reached from there.
bool haveAvx2() { return false; }
Avx2Horizontal prepareAvx2Horizontal(const Taps&, const PixelView&) { return {}; }
void horizontalRowAvx2(const std::uint8_t*, const Taps&, const Avx2Horizontal&, std::int16_t*) {}
void verticalRowAvx2(const std::int16_t* const*, const std::int16_t*, int, int, std::uint8_t*) {}

#endif

}  // namespace hinto::capture::detail
