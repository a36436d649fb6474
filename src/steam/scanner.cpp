/*
 * Finds the app ids listed in Steam's library file. The scan picks a root, reads the file through
 * the caller's file access, checks that the bytes are valid UTF-8 and only then parses them line
 * by line. That order matters, because the trimming helpers step over whole characters and rely on
 * valid input.
 */
#include "steam/scanner.h"

#include <algorithm>

namespace hinto::steam {

namespace {

// Length of the Unicode white-space character at the start of `s` (valid UTF-8), or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    auto d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;                                           // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Start of the last character of `s` (valid UTF-8).
std::size_t last_char_start(std::string_view s) {
  // Needs a non-empty string, since size() - 1 would wrap around on an empty one; trim checks this
  // before each call.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (!s.empty()) {
    std::size_t start = last_char_start(s);
    // The last character is white space only if the match covers all its bytes.
    if (space_at_front(s.substr(start)) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> app_ids_of(std::string_view text) {
  std::vector<std::string> ids;
  bool inside_apps = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line == "\"apps\"") {
      inside_apps = true;
      continue;
    }
    // Ids count only between an "apps" line and the next lone "}", so numeric keys elsewhere in
    // the file are passed over.
    if (!inside_apps || line == "{") continue;
    if (line == "}") {
      inside_apps = false;
      continue;
    }
    std::size_t open = line.find('"');
    if (open == std::string_view::npos) continue;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    // Only the first quoted string matters: a line holding "440" and then "1234" yields 440.
    std::string_view key = line.substr(open + 1, close - open - 1);
    if (all_digits(key)) ids.emplace_back(key);
  }
  // unique drops only adjacent duplicates, so the sort must come first. The order is that of text,
  // not numbers: "10" comes before "9".
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Returns the offset where the bad sequence starts, not that of the byte that broke it: 'a'
// followed by E2 82 and the end of input gives 1.
std::optional<std::size_t> invalid_utf8_at(std::string_view b) {
  std::size_t i = 0, n = b.size();
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80; };
  while (i < n) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Narrowed below for some lead bytes: E0 and F0 would otherwise admit overlong forms, and F4
    // code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return i;
    if (i + 1 >= n) return i;
    auto second = static_cast<unsigned char>(b[i + 1]);
    if (second < lo || second > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if (!cont(i + k)) return i;
    i += len;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> scan_library(const std::vector<std::string>& roots, const FileAccess& fs) {
  // The first existing root decides; if its list can't be read, later roots are not tried.
  auto root = std::find_if(roots.begin(), roots.end(), [&](const std::string& r) { return fs.exists(r); });
  if (root == roots.end()) return err("Steam not found");
  auto text = fs.read(*root + "/steamapps/libraryfolders.vdf");
  if (!text.ok()) return err("read libraryfolders.vdf: " + text.error());
  if (auto bad = invalid_utf8_at(*text))
    return err("read libraryfolders.vdf: stream did not contain valid UTF-8 (invalid byte at offset " +
               std::to_string(*bad) + ")");
  return app_ids_of(*text);
}

}  // namespace hinto::steam
