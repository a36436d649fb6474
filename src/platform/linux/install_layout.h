// The Linux install layouts, as pure path rules for tests:
//   per user:  <root>/versions/<version>/hinto, started as <root>/current/hinto (a relative link)
//   system:    /usr/bin/hinto from the Debian package, which marks itself with
//              <prefix>/lib/hinto/system-package beside <prefix>/bin
#pragma once

#include <string>

#include "platform/install.h"

namespace hinto::platform::linux_install {

// The kind of install that the program file `exe` (a real path, links resolved) belongs to.
InstallKind kind_of(const std::string& exe, const std::string& root);

}  // namespace hinto::platform::linux_install
