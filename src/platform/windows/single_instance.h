// Names of the per-user lock and hand-over pipe of the single instance.
#pragma once

#include <optional>
#include <string>

namespace hinto::platform::win_single {

// The current user's security identifier as text ("S-1-5-21-..."); nullopt when unreadable.
std::optional<std::string> user_sid();
// "Local\<app id>.<sid>.lock" and "\\.\pipe\<app id>.<sid>.launch".
std::string lock_name(const std::string& app_id, const std::string& sid);
std::string pipe_name(const std::string& app_id, const std::string& sid);

}  // namespace hinto::platform::win_single
