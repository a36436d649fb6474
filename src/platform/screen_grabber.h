#pragma once
// Narrow view of the system's screens for the capture commands.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hinto::platform {

struct ScreenArea {
  std::string name;
  int x = 0, y = 0;  // position on the desktop, physical pixels
  int width = 0, height = 0;
};

// A grabbed picture: 4 bytes per pixel, 8 bits per channel, red/green/blue at the given byte
// offsets; the fourth byte carries nothing. Valid until the next grab of the same grabber.
struct ScreenFrame {
  const std::uint8_t* data = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;
  int red = 2, green = 1, blue = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The screens in the order the system lists them. False with `error` set when listing failed.
  virtual bool listScreens(std::vector<ScreenArea>& screens, std::string& error) = 0;
  // The full area of one screen. False with `error` set when the grab failed.
  virtual bool grab(const ScreenArea& screen, ScreenFrame& frame, std::string& error) = 0;
};

// The system's grabber. Opens nothing until first used.
std::unique_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace hinto::platform
