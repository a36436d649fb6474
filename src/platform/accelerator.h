// Accelerator texts such as "CommandOrControl+Shift+H": modifiers first, one main key last,
// matched without regard to case.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hinto::platform {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The main key, named the same on every system: "A".."Z", "0".."9", "F1".."F24", "Space",
  // "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",
  // "Comma", "Period", "Slash". Each backend maps these names to its own key codes.
  std::string key;
  // One spelling per combination, used to compare registrations ("Control+Shift+H").
  std::string canonical;

  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace hinto::platform
