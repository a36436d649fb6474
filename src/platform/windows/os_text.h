// UTF-8 <-> UTF-16 for the wide Win32 calls, and the system's words for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace hinto::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// "what: <system message> (os error N)", the same shape as the Linux backend's errors.
std::string os_error(std::string_view what, DWORD code);
inline std::string last_error(std::string_view what) { return os_error(what, GetLastError()); }

}  // namespace hinto::platform::win
