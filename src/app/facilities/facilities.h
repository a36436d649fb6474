// The shell facilities the client reaches through the bridge (window, shortcuts, opener,
// notifications, application, process, secrets): argument reading and answers, over the
// platform's interfaces.
#pragma once

#include "app/host.h"

namespace hinto {

// Fails when a facility cannot be installed (start-up then ends).
Status install_shell_facilities(Host& host);

void register_window_facility(Host& host);
void register_system_facilities(Host& host);

}  // namespace hinto
