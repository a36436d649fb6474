// Where the user's own files live: the home folder and the per-user bases for application data
// and configuration.
#pragma once

#include <string>

namespace hinto::platform {

// The user's home folder; empty when the system knows none.
std::string home_folder();
// The base folder for per-user application data (the program adds its own sub-folder).
std::string user_data_folder();
// The base folder for per-user configuration.
std::string user_config_folder();

}  // namespace hinto::platform
