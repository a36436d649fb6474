// The notification-area icon is not part of this Windows build yet (it comes with the window):
// making one answers so, and the host runs without it.
#include "platform/tray.h"

namespace hinto::platform {

Result<std::unique_ptr<Tray>> make_tray(TrayLook, TrayHandlers) {
  return err("this Windows build has no notification-area icon yet");
}

}  // namespace hinto::platform
