// Desktop notifications.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace hinto::platform {

// Once at start; fails when the system offers no way to show notifications.
Status init_notifications(const std::string& app_name);
// Puts up one notification. May wait for the notification service: call it off the UI thread.
Status show_notification(const std::string& title, const std::optional<std::string>& body);

}  // namespace hinto::platform
