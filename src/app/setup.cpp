/*
 * Starts the gamepad monitor and then the tray, and returns both in one Running object that stops
 * them when destroyed.
 */
#include "app/setup.h"

#include "app/embedded_assets.h"
#include "gamepad/commands.h"
#include "platform/tray.h"
#include "tray/tray.h"

namespace hinto {

// The explicit resets stop the monitor before the tray; member destruction alone would run the
// other way round.
Running::~Running() {
  gamepad.reset();
  tray.reset();
}

namespace {

std::vector<std::string> application_icon() {
  std::vector<std::string> pngs;
  for (const char* path : {"/icons/32x32.png", "/icons/128x128.png", "/icons/256x256.png"})
    if (const EmbeddedFile* f = find_embedded(embedded_files(), path))
      if (auto bytes = decompress(*f); bytes.ok()) pngs.push_back(std::move(*bytes));
  return pngs;
}

}  // namespace

Result<std::unique_ptr<Running>> run_setup(HostContext& ctx) {
  auto running = std::make_unique<Running>();
  running->gamepad = gamepad::start_monitor(ctx);
  // If the tray fails, running is destroyed on return, which also stops the monitor.
  HINTO_TRY(tray, tray::start_tray(ctx, application_icon()));
  running->tray = std::move(tray);
  return running;
}

}  // namespace hinto
