#include "app/setup.h"

// Capabilities that start with the program add their start call here, in start-up order:
// the gamepad monitor thread first, then the tray menu and icon.

namespace hinto {

Status run_setup(HostContext&) { return ok_status(); }

}  // namespace hinto
