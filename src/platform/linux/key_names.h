// The X keysym name of each neutral key name an accelerator uses.
#pragma once

#include <string>
#include <string_view>

namespace hinto::platform::linux_backend {

// "H" -> "h", "Space" -> "space", "Backquote" -> "grave" ...; empty for a name we do not know.
std::string x_keysym_name(std::string_view key);

}  // namespace hinto::platform::linux_backend
