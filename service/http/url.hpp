#pragma once
// Decoding of request targets: percent escapes and query strings.
#include <map>
#include <string>
#include <string_view>

namespace hinto::http {

// Parses "a=1&b=x%20y" into a map.
std::map<std::string, std::string> parseQuery(std::string_view q);
std::string urlDecode(std::string_view s, bool plusIsSpace);

}  // namespace hinto::http
