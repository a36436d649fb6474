// The shell facilities the client may reach. Fixed at build time; everything else is refused.
#pragma once

#include <string_view>

namespace hinto {

// Shell facilities use dotted names ("window.show"); the host's own commands have no dot.
bool is_facility_name(std::string_view name);
bool facility_permitted(std::string_view name);

}  // namespace hinto
