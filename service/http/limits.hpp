#pragma once
// Checks on untrusted text made before it is parsed, so hostile input cannot cost a deep recursion.
#include <string_view>

namespace hinto::http {

// Deepest nesting of objects and arrays accepted in any JSON body or socket message. The client's
// deepest body (a /chat request) is three levels deep.
constexpr int kMaxJsonDepth = 32;

// True when no bracket in the text (outside strings) opens more than maxDepth levels. Does not
// validate the JSON; the parser does that afterwards.
bool nestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace hinto::http
