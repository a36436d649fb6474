// Which URLs the host hands to the system's default handler.
#pragma once

#include <string_view>

#include "bridge/result.h"

namespace hinto {

// Only http, https, mailto and tel; anything else (data:, file:, javascript:, custom schemes) fails.
Status check_openable_url(std::string_view url);

}  // namespace hinto
