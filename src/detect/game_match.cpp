#include "game_match.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace hinto::detect {
namespace {

// Four keys compared at once (GCC/Clang vector extension: SIMD where the target has it).
using Block = std::uint32_t __attribute__((vector_size(16)));
using Mask = std::int32_t __attribute__((vector_size(16)));
using Words = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kBlock = 8;  // two vectors per step

inline bool any_set(Mask m) noexcept {
  Words w;
  std::memcpy(&w, &m, sizeof w);
  return (w[0] | w[1]) != 0;
}

constexpr unsigned char fold(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool same_exe_name(std::string_view process, std::string_view exe) noexcept {
  if (process.size() != exe.size()) return false;
  for (std::size_t i = 0; i < exe.size(); ++i) {
    if (fold(static_cast<unsigned char>(process[i])) != fold(static_cast<unsigned char>(exe[i]))) return false;
  }
  return true;
}

namespace {

// The first steps of same_exe_name packed in one number: the length (saturated, so long
// names still get the full comparison) and the first two bytes folded. Equal names have
// equal keys; unequal keys prove the names differ.
std::uint32_t prefilter_key(std::string_view s) noexcept {
  const std::uint32_t n = s.size() >= UINT16_MAX ? UINT16_MAX : static_cast<std::uint32_t>(s.size());
  const std::uint32_t b0 = s.size() > 0 ? fold(static_cast<unsigned char>(s[0])) : 0;
  const std::uint32_t b1 = s.size() > 1 ? fold(static_cast<unsigned char>(s[1])) : 0;
  return n << 16 | b0 << 8 | b1;
}

}  // namespace

std::optional<std::size_t> find_running_game(std::span<const std::string> processes,
                                             std::span<const GameRecord> games) {
  if (games.empty() || processes.empty()) return std::nullopt;
  // Still the plain nested loop of processes × records in their orders, but the inner step
  // is nearly always a rejected key, so the keys sit in one dense array scanned a block at a
  // time, away from the scattered name strings. One allocation per call, none per comparison.
  const std::size_t count = games.size();
  std::vector<std::uint32_t> keys(count);
  for (std::size_t j = 0; j < count; ++j) keys[j] = prefilter_key(games[j].exe);
  const std::uint32_t* key = keys.data();
  for (const auto& process : processes) {
    const std::uint32_t want = prefilter_key(process);
    const Block wanted = Block{} + want;
    std::size_t j = 0;
    for (; j + kBlock <= count; j += kBlock) {
      Block lo, hi;
      std::memcpy(&lo, key + j, sizeof lo);
      std::memcpy(&hi, key + j + 4, sizeof hi);
      if (!any_set((lo == wanted) | (hi == wanted))) continue;
      for (std::size_t k = j; k < j + kBlock; ++k) {
        if (key[k] == want && same_exe_name(process, games[k].exe)) return k;
      }
    }
    for (; j < count; ++j) {
      if (key[j] == want && same_exe_name(process, games[j].exe)) return j;
    }
  }
  return std::nullopt;
}

}  // namespace hinto::detect
