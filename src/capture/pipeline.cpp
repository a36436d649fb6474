/*
 * Carries a screenshot from the grabber to a data URL through masking, scaling, JPEG and Base64,
 * answering an error as soon as the grabber or encoder fails.
 */
#include "pipeline.h"

#include <vector>

#include "base64.h"
#include "jpeg.h"
#include "lanczos.h"
#include "size_rule.h"

namespace hinto::capture {

Result<std::string> captureFirstScreen(platform::ScreenGrabber& grabber, const std::optional<Area>& hidden) {
  std::vector<platform::ScreenArea> screens;
  std::string error;
  if (!grabber.listScreens(screens, error)) return err(error);
  if (screens.empty()) return err("no screens found");

  platform::ScreenFrame frame;
  if (!grabber.grab(screens.front(), frame, error)) return err(error);

  PixelView view{frame.data, frame.width, frame.height, frame.stride, frame.red, frame.green, frame.blue};
  // Lives outside the branch because view may point into it until the scaling is done.
  std::vector<std::uint8_t> masked;
  if (hidden) {
    const platform::ScreenArea& screen = screens.front();
    // Desktop to picture coordinates: a window at x = 2000 on a screen starting at 1920 lands at
    // 80.
    view = blackedOut(view, {hidden->x - screen.x, hidden->y - screen.y, hidden->width, hidden->height}, masked);
  }
  const Size fit = fitWithin(frame.width, frame.height);
  // A picture that already fits skips the filter and is only repacked.
  const RgbImage rgb = fit == Size{frame.width, frame.height}
                           ? toRgb(view)
                           : resizeLanczos3(view, fit.width, fit.height);

  auto jpeg = encodeJpeg(rgb, kJpegQuality);
  if (!jpeg) return err(jpeg.error());

  std::string url = kDataUrlPrefix;
  url.reserve(url.size() + (jpeg->size() + 2) / 3 * 4);
  appendBase64(jpeg.value(), url);
  return url;
}

}  // namespace hinto::capture
