// Text helpers: UTF-8 lengths and prefixes, trimming, case, runs of separators.
#include "features/common.hpp"

#include <cctype>

namespace hinto::features {

// Every byte except a UTF-8 continuation byte (10xxxxxx) counts, so "é", stored as C3 A9, adds
// one. The input is not validated.
std::size_t utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts just before the first byte of the code point after the wanted ones, so no sequence is
// split: "aéb" with 2 gives the three bytes of "aé". Shorter text comes back whole.
std::string utf8Prefix(const std::string& s, std::size_t codePoints) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == codePoints) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

std::string trim(const std::string& s) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A run becomes a space only when a kept character follows, so leading and trailing runs vanish:
// "-a-_b-" with "-_" gives "a b".
std::string collapseRuns(const std::string& s, std::string_view separators) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (separators.find(c) != std::string_view::npos) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace hinto::features
