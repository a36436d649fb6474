// Setup: the last start-up step, after the main window exists and before the event loop.
#pragma once

#include <memory>

#include "base/result.h"
#include "bridge/host_context.h"

namespace hinto {

namespace gamepad {
class Monitor;
}
namespace platform {
class Tray;
}

// What setup started. Destroying it stops the gamepad monitor (joining its thread) and removes
// the tray icon; main does that after the event loop and before the window goes away.
struct Running {
  std::unique_ptr<gamepad::Monitor> gamepad;
  std::unique_ptr<platform::Tray> tray;
  ~Running();
};

// Starts what runs for the life of the process: the gamepad monitor thread, then the tray. An
// error here ends start-up.
Result<std::unique_ptr<Running>> run_setup(HostContext& ctx);

}  // namespace hinto
