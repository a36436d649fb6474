/*
 * Translates neutral key names to X keysym names: letters, digits and function keys by rule, the
 * rest through a small table matched by exact spelling.
 */
#include "platform/linux/key_names.h"

namespace hinto::platform::linux_backend {

std::string x_keysym_name(std::string_view key) {
  // X has separate keysyms for "a" and "A"; the unshifted one is wanted.
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return std::string(key);
  // The length test leaves the letter "F" to the rule above, which gives "f"; "F12" stays "F12".
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') return std::string(key);
  struct Name {
    std::string_view key, keysym;
  };
  constexpr Name kNames[] = {
      {"Space", "space"},         {"Backquote", "grave"},      {"Minus", "minus"},         {"Equal", "equal"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"}, {"Backslash", "backslash"},
      {"Semicolon", "semicolon"}, {"Quote", "apostrophe"},     {"Comma", "comma"},         {"Period", "period"},
      {"Slash", "slash"},
  };
  for (const Name& n : kNames)
    if (n.key == key) return std::string(n.keysym);
  return {};
}

}  // namespace hinto::platform::linux_backend
