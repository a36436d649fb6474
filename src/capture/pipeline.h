#pragma once
#include <string>

#include "base/result.h"
#include "platform/screen_grabber.h"

namespace hinto::capture {

inline constexpr const char* kDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr int kJpegQuality = 85;

// Grabs the first screen the system lists, fits it into 1568 × 1568 (Lanczos-3), encodes it as a
// baseline JPEG and answers it as a "data:image/jpeg;base64," URL.
Result<std::string> captureFirstScreen(platform::ScreenGrabber& grabber);

}  // namespace hinto::capture
