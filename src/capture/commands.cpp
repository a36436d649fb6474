#include "commands.h"

#include <memory>
#include <thread>

#include "pipeline.h"

namespace hinto {

namespace capture {

CommandResult captureScreenSilent(platform::ScreenGrabber& grabber) {
  auto url = captureFirstScreen(grabber);
  if (!url) return err(url.error());
  return Json(std::move(url).value());
}

CommandResult captureScreen(HostContext& ctx, platform::ScreenGrabber& grabber, std::chrono::milliseconds pause) {
  ctx.hide_main_window();
  ctx.flush_window_system();  // the hide must reach the screen before the pause starts
  std::this_thread::sleep_for(pause);
  CommandResult result = captureScreenSilent(grabber);
  ctx.show_main_window();
  ctx.focus_main_window();
  ctx.flush_window_system();
  return result;
}

}  // namespace capture

void register_capture_commands(CommandTable& table, HostContext& ctx) {
  std::shared_ptr<platform::ScreenGrabber> grabber = platform::make_screen_grabber();
  table.add("capture_screen", [&ctx, grabber](const Args&) { return capture::captureScreen(ctx, *grabber); });
  table.add("capture_screen_silent", [grabber](const Args&) { return capture::captureScreenSilent(*grabber); });
}

}  // namespace hinto
