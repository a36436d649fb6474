#pragma once
// Screen grabs on Windows: screens as EnumDisplayMonitors lists them, pixels through DXGI desktop
// duplication of the matching output, or a GDI copy of the screen where duplication cannot be used
// (no hardware device, a remote session, Wine).
#include <memory>
#include <string>

#include "platform/screen_grabber.h"

namespace hinto::platform {

class WindowsScreenGrabber final : public ScreenGrabber {
 public:
  struct Options {
    bool allow_duplication = true;
  };
  WindowsScreenGrabber();
  explicit WindowsScreenGrabber(Options options);
  ~WindowsScreenGrabber() override;

  bool listScreens(std::vector<ScreenArea>& screens, std::string& error) override;
  bool grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) override;

  // Whether the last successful grab came through desktop duplication (else GDI).
  bool last_grab_used_duplication() const;
  // Why duplication is not used, once it has been given up; empty while it is.
  std::string duplication_unavailable_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hinto::platform
