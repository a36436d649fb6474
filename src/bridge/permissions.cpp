#include "bridge/permissions.h"

#include "bridge/host_contract.h"


namespace hinto {

bool is_facility_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

bool facility_permitted(std::string_view name) {
  if (name.empty()) return false;
  // The list is contracts/host.json's; entries ending in ".*" allow the whole facility.
  for (std::string_view entry : contract::kPermittedFacilities) {
    if (entry.ends_with(".*")) {
      std::string_view prefix = entry.substr(0, entry.size() - 1);  // keeps the dot
      if (name.size() > prefix.size() && name.starts_with(prefix) &&
          name.find('.', prefix.size()) == std::string_view::npos)
        return true;
    } else if (entry == name) {
      return true;
    }
  }
  return false;
}

}  // namespace hinto
