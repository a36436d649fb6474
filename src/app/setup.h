// Setup: the last start-up step, after the main window exists and before the event loop.
#pragma once

#include "bridge/host_context.h"
#include "base/result.h"

namespace hinto {

// Starts what runs for the life of the process (gamepad monitor thread, then the tray).
// An error here ends start-up.
Status run_setup(HostContext& ctx);

}  // namespace hinto
