// Environment for the web engine, set before GTK starts. The window paints without the engine's
// GL compositor, so nothing in the host process needs EGL; left alone, the engine still opens an
// EGL display there (and with it Mesa and LLVM, ~25 MB and a few hundred ms of start-up) only to
// learn the GPU's render node and its DMA-BUF formats.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hinto::platform {

// The variables to set: what the player's environment already sets is left as it is.
// `get` reads a variable; `dri_entries` are the names in /dev/dri.
std::vector<std::pair<std::string, std::string>> engine_environment(
    const std::function<std::optional<std::string>(std::string_view)>& get, std::vector<std::string> dri_entries);

}  // namespace hinto::platform
