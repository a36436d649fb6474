/*
 * Takes a posted call from raw text to a running command. parse_call_message first mends broken
 * escapes and bytes, because one of them could make the JSON parser reject the whole text.
 * dispatch_call then checks the shape, the key, the command name and the permission in that order,
 * and answers with an error at the first failure. Only a call that passes these checks reaches the
 * command table.
 */
#include "bridge/dispatch.h"

#include <memory>
#include <optional>

#include "bridge/permissions.h"

namespace hinto {

namespace {

// Two spellings of U+FFFD: a six-character escape for a broken escape, and the raw three bytes for
// a broken byte.
constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `i`, or -1.
int escaped_unit(std::string_view s, std::size_t i) {
  // The length test comes first, so i may lie past the end, as when repaired looks for a second
  // escape after the last one.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's top bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A
  // continuation byte such as 0x80 matches none and yields 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                                   // overlong
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;               // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;              // encoded surrogate
  // F0 followed by less than 90 is overlong; F4 followed by 90 or more lies past U+10FFFF.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

std::string repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      int unit = escaped_unit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int next = escaped_unit(s, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out.append(kReplacementEscape);
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.append(kReplacementEscape);
        i += 6;
        continue;
      }
      out.append(s.substr(i, 2));  // any other escape, including "\\"
      i += 2;
      continue;
    }
    std::size_t n = utf8_length(s, i);
    if (n == 0) {
      out.append(kReplacementUtf8);
      // Skips one byte, so valid text right after a bad byte survives.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

Result<Json> parse_call_message(std::string_view text) {
  // With false as the last argument the parser reports bad JSON as a discarded value instead of
  // throwing.
  Json message = Json::parse(repaired(text), nullptr, false);
  if (message.is_discarded()) return err("a host call must be JSON");
  return message;
}

void dispatch_call(const CommandTable& table, const Json& message, const std::string& key, Completion done) {
  if (!message.is_object()) return done(err("a host call must be an object {cmd, args}"));
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
    return done(err("host call refused: unknown sender"));
  auto c = message.find("cmd");
  if (c == message.end() || !c->is_string() || c->get_ref<const std::string&>().empty())
    return done(err("a host call needs a command name `cmd`"));
  const std::string& name = c->get_ref<const std::string&>();
  // A name without a dot skips this check and goes straight to the table's lookup.
  if (is_facility_name(name) && !facility_permitted(name))
    return done(err("operation `" + name + "` is not permitted"));
  auto a = message.find("args");
  // Both branches lvalues: the arguments are passed on by reference, not copied per call.
  static const Json kNoArgs;
  table.call(name, a == message.end() ? kNoArgs : *a, std::move(done));
}

CommandResult dispatch_call(const CommandTable& table, const Json& message, const std::string& key) {
  auto out = std::make_shared<std::optional<CommandResult>>();
  dispatch_call(table, message, key, [out](CommandResult r) { out->emplace(std::move(r)); });
  if (!*out) return err("the call answers later");
  return std::move(**out);
}

}  // namespace hinto
