/*
 * Decodes percent escapes and turns query strings into a map, splitting first and decoding each
 * piece afterwards, so an escaped & or = stays data.
 */
#include "http/url.hpp"

namespace hinto::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string urlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Malformed or cut-off escapes are copied as they stand: "%4" and "%zz" come out unchanged,
    // while "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = urlDecode(part.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::string{} : urlDecode(part.substr(eq + 1), true);
    // A repeated key keeps its last value: "a=1&a=2" gives 2.
    out[key] = value;
  }
  return out;
}

}  // namespace hinto::http
