// System-wide keyboard shortcuts: each press and release of a registered combination.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace hinto::platform {

struct ShortcutEvent {
  std::string accelerator;  // as the client wrote it
  int id = 0;
  bool pressed = false;  // else released
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // All or nothing: on any failure none of the list stays registered by this call.
  virtual Status register_all(const std::vector<std::string>& accelerators) = 0;
  // Fails (and changes nothing) when one of them is not registered.
  virtual Status unregister_all(const std::vector<std::string>& accelerators) = 0;
  virtual Result<bool> is_registered(const std::string& accelerator) const = 0;
};

// Events reach `on_event` on the UI thread. Create after the shell.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(std::function<void(const ShortcutEvent&)> on_event);

}  // namespace hinto::platform
