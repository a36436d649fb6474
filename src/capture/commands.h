#pragma once
// The two screenshot commands the client calls.
#include <chrono>
#include <memory>
#include <optional>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "bridge/worker.h"
#include "capture/mask.h"
#include "platform/screen_grabber.h"

namespace hinto {

void register_capture_commands(CommandTable& table, HostContext& ctx);

namespace capture {

// Time the desktop gets to redraw itself without the overlay before the shot.
inline constexpr std::chrono::milliseconds kRedrawPause{180};

// Hides the main window, waits (without blocking the UI thread), captures on `worker`, then
// shows and focuses the window again, also when the capture failed, and answers.
void captureScreen(HostContext& ctx, Worker& worker, std::shared_ptr<platform::ScreenGrabber> grabber,
                   Completion done, std::chrono::milliseconds pause = kRedrawPause);
// The capture alone; the window is left as it is, and `hidden` (its frame, when shown) is painted
// black. Runs on the calling thread.
CommandResult captureScreenSilent(platform::ScreenGrabber& grabber, const std::optional<Area>& hidden = {});
// The main window's frame when it is shown (and so in a shot), else none. UI thread.
std::optional<Area> shownWindowArea(const HostContext& ctx);

// Registers both commands around this grabber, whose captures all run on `worker`.
void addCaptureCommands(CommandTable& table, HostContext& ctx, Worker& worker,
                        std::shared_ptr<platform::ScreenGrabber> grabber);

}  // namespace capture
}  // namespace hinto
