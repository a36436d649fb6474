/*
 * Turns a text such as "ctrl+shift+h" into modifier flags, a main key name and one canonical
 * spelling. The text is cut at each plus sign, modifiers are recognised first, and only the last
 * piece may be looked up as a main key. Comparison is done on lower-case copies, while error
 * messages quote the text as it was given.
 */
#include "platform/accelerator.h"

#include <vector>

namespace hinto::platform {

namespace {

// ASCII only: the C library's case functions follow the player's locale (a Turkish one folds
// "I" to a dotless i, so "SHIFT" would not read as "shift").
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

// One punctuation key: a token may give either its name or its character, and both lead to the
// same key name.
struct Punct {
  std::string_view name;  // lower case
  std::string_view chr;
  std::string_view key;
};

constexpr Punct kPunct[] = {
    {"backquote", "`", "Backquote"},       {"minus", "-", "Minus"},
    {"equal", "=", "Equal"},               {"bracketleft", "[", "BracketLeft"},
    {"bracketright", "]", "BracketRight"},
    {"backslash", "\\", "Backslash"},   {"semicolon", ";", "Semicolon"},
    {"quote", "'", "Quote"},          {"comma", ",", "Comma"},
    {"period", ".", "Period"},            {"slash", "/", "Slash"},
};

// The name of the main key; false when it is not a key we know.
bool main_key(std::string_view token, std::string& key) {
  std::string t = lower(token);
  if (t.size() == 1 && is_alpha(t[0])) {
    key = std::string(1, to_upper(t[0]));
    return true;
  }
  if (t.size() == 1 && is_digit(t[0])) {
    key = t;
    return true;
  }
  // Two or three characters leave one or two digits after the "f", so the number conversion cannot
  // overflow. "f5" and "f24" pass; "f0" and "f05" fail on the leading zero, and "f25" on the
  // range.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    std::string_view digits = std::string_view(t).substr(1);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if (all_digits && digits[0] != '0') {
      int n = std::stoi(std::string(digits));
      if (n >= 1 && n <= 24) {
        // Not "F" + std::to_string(n): GCC 12 at -O3 reports a false -Wrestrict for that.
        key = std::string(1, 'F').append(std::to_string(n));
        return true;
      }
    }
  }
  if (t == "space") {
    key = "Space";
    return true;
  }
  for (const Punct& p : kPunct) {
    if (t == p.name || t == p.chr) {
      key = p.key;
      return true;
    }
  }
  return false;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return err("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
  };
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Empty pieces are kept, so a doubled, leading or trailing plus is caught below. "Ctrl++" splits
  // into "Ctrl", "" and "", which means the plus character cannot be given as a main key.
  for (;;) {
    std::size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::string_view t : tokens)
    if (t.empty()) return bad("empty key");
  Accelerator a;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string t = lower(tokens[i]);
    // Position decides what an unrecognised token means: in "H+Shift" the "H" is not last, so it
    // is reported as not being a modifier.
    bool last = i + 1 == tokens.size();
    if (t == "commandorcontrol" || t == "control" || t == "ctrl") {
      a.control = true;
    } else if (t == "shift") {
      a.shift = true;
    } else if (t == "alt") {
      a.alt = true;
    } else if (t == "super") {
      a.super = true;
    } else if (last) {
      if (!main_key(tokens[i], a.key)) return bad("unknown key \"" + std::string(tokens[i]) + "\"");
      continue;
    } else {
      // Built by appending, for the same false -Wrestrict.
      return bad(std::string(1, '"').append(tokens[i]).append("\" is not a modifier"));
    }
    // Reached only after a modifier, so "Ctrl+Shift" ends here. A main key in last place has
    // already left through the continue.
    if (last) return bad("no main key");
  }
  // The fixed order makes equal combinations compare equal: "shift+ctrl+h" and "Control+Shift+H"
  // both give "Control+Shift+H". A repeated modifier only sets its flag again.
  a.canonical.clear();
  if (a.control) a.canonical += "Control+";
  if (a.shift) a.canonical += "Shift+";
  if (a.alt) a.canonical += "Alt+";
  if (a.super) a.canonical += "Super+";
  a.canonical += a.key;
  return a;
}

}  // namespace hinto::platform
