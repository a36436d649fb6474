// Accelerators as RegisterHotKey wants them: MOD_* flags and a virtual-key code.
#pragma once

#include <optional>

#include "platform/accelerator.h"

namespace hinto::platform::win {

struct HotKey {
  unsigned modifiers = 0;  // MOD_CONTROL | MOD_SHIFT | MOD_ALT | MOD_WIN
  unsigned vk = 0;         // VK_* of the main key
  bool operator==(const HotKey&) const = default;
};

// Null for a main key that has no virtual-key code here.
std::optional<HotKey> hotkey_for(const Accelerator& acc);

}  // namespace hinto::platform::win
