#pragma once
// Screen grabs from the X server: screens as XRandR lists its monitors, pixels through MIT-SHM
// (XGetImage only when shared memory cannot be used, e.g. a remote server).
#include <memory>
#include <string>

#include "platform/screen_grabber.h"

namespace hinto::platform {

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    bool allowShm = true;
  };
  X11ScreenGrabber();
  explicit X11ScreenGrabber(Options options);
  ~X11ScreenGrabber() override;

  bool listScreens(std::vector<ScreenArea>& screens, std::string& error) override;
  bool grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) override;

  // Whether the last successful grab went through shared memory.
  bool lastGrabUsedShm() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hinto::platform
