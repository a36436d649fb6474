// The shell facilities the client reaches through the bridge (window, shortcuts, opener,
// notifications, application, process, secrets).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/secret_store.h"
#include "platform/linux/shell.h"
#include "platform/linux/shortcuts.h"

namespace hinto {

struct Facilities {
  explicit Facilities(Shell& shell);
  GlobalShortcuts shortcuts;
  SecretStore secrets;
  std::vector<std::string> argv;  // for process.restart
};

// Fails when a facility cannot be installed (start-up then ends).
Status install_shell_facilities(Shell& shell, Facilities& facilities);

}  // namespace hinto
