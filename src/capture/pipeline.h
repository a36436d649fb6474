#pragma once
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/mask.h"
#include "platform/screen_grabber.h"

namespace hinto::capture {

inline constexpr const char* kDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr int kJpegQuality = 85;

// Grabs the first screen the system lists, fits it into 1568 × 1568 (Lanczos-3), encodes it as a
// baseline JPEG and answers it as a "data:image/jpeg;base64," URL. `hidden` (desktop coordinates,
// physical pixels) is painted black first: the overlay's own window, whose text must not be read
// as the game's.
Result<std::string> captureFirstScreen(platform::ScreenGrabber& grabber, const std::optional<Area>& hidden = {});

}  // namespace hinto::capture
