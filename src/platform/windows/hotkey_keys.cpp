/*
 * Turns an accelerator's main key name into a virtual-key code by character, by function-key
 * number or by table lookup, then adds a MOD_* flag for each modifier set in it; an unknown key
 * name yields null.
 */
#include "platform/windows/hotkey_keys.h"

#include <windows.h>

#include <string_view>

namespace hinto::platform::win {

namespace {

// The punctuation keys by their position on the US layout: the OEM codes name keys, not characters.
struct Oem {
  std::string_view key;
  unsigned vk;
};
constexpr Oem kOem[] = {
    {"Backquote", VK_OEM_3},     {"Minus", VK_OEM_MINUS},      {"Equal", VK_OEM_PLUS},
    {"BracketLeft", VK_OEM_4},   {"BracketRight", VK_OEM_6},   {"Backslash", VK_OEM_5},
    {"Semicolon", VK_OEM_1},     {"Quote", VK_OEM_7},          {"Comma", VK_OEM_COMMA},
    {"Period", VK_OEM_PERIOD},   {"Slash", VK_OEM_2},          {"Space", VK_SPACE},
};

std::optional<unsigned> vk_for(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    // Virtual-key codes of capitals and digits equal their ASCII values; a lowercase letter
    // matches nothing here or below and ends as null.
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c);
  }
  // A lone F was taken as a letter above. F12 gives n = 12 and VK_F1 + 11; F0 and F25 give null.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return static_cast<unsigned>(VK_F1 + n - 1);
    return std::nullopt;
  }
  for (const Oem& o : kOem)
    if (o.key == key) return o.vk;
  return std::nullopt;
}

}  // namespace

std::optional<HotKey> hotkey_for(const Accelerator& acc) {
  auto vk = vk_for(acc.key);
  if (!vk) return std::nullopt;
  HotKey k;
  k.vk = *vk;
  if (acc.control) k.modifiers |= MOD_CONTROL;
  if (acc.shift) k.modifiers |= MOD_SHIFT;
  if (acc.alt) k.modifiers |= MOD_ALT;
  if (acc.super) k.modifiers |= MOD_WIN;
  return k;
}

}  // namespace hinto::platform::win
