// UTF-8 <-> UTF-16 for the wide Win32 calls, and readable texts of system error codes.
#pragma once

#include <string>
#include <string_view>

namespace hinto::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "<what>: <the system's message> (<code>)"; `code` is a GetLastError() or Win32 error value.
std::string error_text(std::string_view what, unsigned long code);
// The same for GetLastError() as it stands now.
std::string last_error_text(std::string_view what);

}  // namespace hinto::platform::win
