/*
 * Folds text to lower case one code point at a time and decodes Base64, both for C++ callers and
 * as SQL functions. A search folds its words here and the stored text in the query, so both sides
 * must follow the same table, lowerCodePoint. The SQL wrappers only convert arguments and results,
 * and foldPairs lists that table's changes for a database that cannot call it. registerFold has to
 * run on a connection before any statement there uses the functions.
 */
#include "store/fold.hpp"

#include <sodium.h>
#include <sqlite3.h>

namespace hinto::store {

namespace {

// Each range maps by a fixed distance or to the next code point; whatever falls outside is
// returned as it came.
char32_t lowerCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign, sitting among the capitals without a lower-case form.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    // The small form of this letter lies back in Latin-1, outside the pairs below.
    if (c == 0x178) return 0xFF;
    // Capitals and small letters alternate here, but which parity is the capital changes between
    // ranges: 0x100 becomes 0x101, while 0x141 becomes 0x142. The gaps, such as 0x130, 0x131 and
    // 0x138, do not follow the pairing.
    bool evenUpper = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenUpper && c % 2 == 0) return c + 1;
    if (oddUpper && c % 2 == 1) return c + 1;
    return c;
  }
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Writes one code point as UTF-8, six bits to each trailing byte: 0x451 becomes 0xD1 0x91.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void sqlFold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto p = sqlite3_value_text(argv[0]);
  if (!p) {
    sqlite3_result_null(ctx);
    return;
  }
  // The byte count is asked for after the text, as it then refers to the UTF-8 form just obtained.
  std::string in(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  std::string out = fold(in);
  // SQLITE_TRANSIENT makes SQLite copy the result, since out ends with this function.
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void sqlUnbase64(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto p = sqlite3_value_text(argv[0]);
  auto bytes = p ? unbase64(std::string_view(reinterpret_cast<const char*>(p),
                                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))))
                 : std::nullopt;
  // NULL and undecodable text both give an empty blob, so one bad value does not fail the whole
  // statement.
  if (!bytes) return sqlite3_result_zeroblob(ctx, 0);
  sqlite3_result_blob(ctx, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The decoder may stop early at a foreign character, so success also requires that it reached
  // the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string fold(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {  // not UTF-8: keep the byte as it is
      out.push_back(s[i++]);
      continue;
    }
    // Keeps the payload bits of the lead byte; the loop adds six per following byte. 0xD0 0x81
    // gives 0x10, then 0x401, which folds to 0x451.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    append(out, lowerCodePoint(c));
    i += len;
  }
  return out;
}

std::pair<std::string, std::string> foldPairs() {
  std::pair<std::string, std::string> out;
  // The bound lies past 0x42F, the last letter lowerCodePoint changes; raise it if higher ranges
  // are added.
  for (char32_t c = 1; c < 0x530; ++c)
    if (auto l = lowerCodePoint(c); l != c) {
      // Both strings grow in step, as translate() pairs characters by position.
      append(out.first, c);
      append(out.second, l);
    }
  return out;
}

void registerFold(sqlite3* db) {
  // Marked deterministic because the result depends on the argument alone, which lets SQLite reuse
  // it.
  sqlite3_create_function(db, "hinto_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlFold, nullptr, nullptr);
  sqlite3_create_function(db, "hinto_unbase64", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlUnbase64, nullptr,
                          nullptr);
}

}  // namespace hinto::store
