#include "commands.h"

#include "pipeline.h"

namespace hinto {

namespace capture {

CommandResult captureScreenSilent(platform::ScreenGrabber& grabber, const std::optional<Area>& hidden) {
  auto url = captureFirstScreen(grabber, hidden);
  if (!url) return err(url.error());
  return Json(std::move(url).value());
}

std::optional<Area> shownWindowArea(const HostContext& ctx) {
  if (!ctx.main_window_visible()) return std::nullopt;
  auto frame = ctx.main_window_frame();
  if (!frame) return std::nullopt;
  return Area{frame->x, frame->y, frame->width, frame->height};
}

void captureScreen(HostContext& ctx, Worker& worker, std::shared_ptr<platform::ScreenGrabber> grabber,
                   Completion done, std::chrono::milliseconds pause) {
  ctx.hide_main_window();
  ctx.flush_window_system();  // the hide must reach the screen before the pause starts
  ctx.after(pause, [&ctx, &worker, grabber = std::move(grabber), done = std::move(done)]() mutable {
    worker.run([grabber] { return captureScreenSilent(*grabber); },
               [&ctx, done = std::move(done)](CommandResult result) {
                 ctx.show_main_window();
                 ctx.focus_main_window();
                 ctx.flush_window_system();
                 done(std::move(result));
               });
  });
}

void addCaptureCommands(CommandTable& table, HostContext& ctx, Worker& worker,
                        std::shared_ptr<platform::ScreenGrabber> grabber) {
  table.add_async("capture_screen", [&ctx, &worker, grabber](const Args&, Completion done) {
    captureScreen(ctx, worker, grabber, std::move(done));
  });
  table.add_async("capture_screen_silent", [&ctx, &worker, grabber](const Args&, Completion done) {
    // The overlay stays on screen for this shot; its own text must not be read as the game's.
    worker.run([grabber, hidden = shownWindowArea(ctx)] { return captureScreenSilent(*grabber, hidden); },
               std::move(done));
  });
}

}  // namespace capture

void register_capture_commands(CommandTable& table, HostContext& ctx) {
  // One worker: the grabber's display connection is only ever used by that thread.
  capture::addCaptureCommands(table, ctx, ctx.make_worker("capture"), platform::make_screen_grabber());
}

}  // namespace hinto
