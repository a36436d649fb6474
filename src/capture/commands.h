#pragma once
// The two screenshot commands the client calls.
#include <chrono>

#include "bridge/command_table.h"
#include "bridge/host_context.h"
#include "platform/screen_grabber.h"

namespace hinto {

void register_capture_commands(CommandTable& table, HostContext& ctx);

namespace capture {

// Time the desktop gets to redraw itself without the overlay before the shot.
inline constexpr std::chrono::milliseconds kRedrawPause{180};

// Hides the main window, pauses, captures, then shows and focuses the window again, also when
// the capture failed.
CommandResult captureScreen(HostContext& ctx, platform::ScreenGrabber& grabber,
                            std::chrono::milliseconds pause = kRedrawPause);
// The capture alone; the window is left as it is.
CommandResult captureScreenSilent(platform::ScreenGrabber& grabber);

}  // namespace capture
}  // namespace hinto
