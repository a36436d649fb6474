#include "pipeline.h"

#include <vector>

#include "base64.h"
#include "jpeg.h"
#include "lanczos.h"
#include "size_rule.h"

namespace hinto::capture {

Result<std::string> captureFirstScreen(platform::ScreenGrabber& grabber) {
  std::vector<platform::ScreenArea> screens;
  std::string error;
  if (!grabber.listScreens(screens, error)) return err(error);
  if (screens.empty()) return err("no screens found");

  platform::ScreenFrame frame;
  if (!grabber.grab(screens.front(), frame, error)) return err(error);

  const PixelView view{frame.data, frame.width, frame.height, frame.stride, frame.red, frame.green, frame.blue};
  const Size fit = fitWithin(frame.width, frame.height);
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
