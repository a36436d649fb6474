// Which URLs the host hands to the system's default handler.
#pragma once

#include <string_view>

#include <string>

#include "base/result.h"

namespace hinto::platform {

// Only http, https, mailto and tel; anything else (data:, file:, javascript:, custom schemes) fails.
Status check_openable_url(std::string_view url);

// The URL to hand to the system's handler: checked as above, and a mailto: link reduced to its
// address, subject and body (the mail program must not get attach=, cc= and the like).
Result<std::string> openable_url(std::string_view url);

// The application-local origin that serves the embedded client.
inline constexpr std::string_view kAppOrigin = "hinto://app";

// True for the application-local origin itself and every path under it.
bool is_app_uri(std::string_view uri);

// Where the web view may navigate (its document and frames): our own origin, blank frames and the
// embedded video player. Everything else is refused; links go to the system's handler instead.
bool navigation_allowed(std::string_view uri);

// A page's request for capture devices, as the engine describes it.
struct MediaRequest {
  std::string_view page_uri;  // the main frame's document
  bool audio = false, video = false, display = false;
};
// Only the microphone, and only for our own page: never the camera or the screen.
bool media_request_allowed(const MediaRequest& r);

}  // namespace hinto::platform
