// UTF-8 <-> UTF-16 for the wide Win32 calls, and readable texts of system error codes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hinto::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "<what>: <the system's message> (<code>)"; `code` is a GetLastError() or Win32 error value.
std::string error_text(std::string_view what, unsigned long code);
// The same for GetLastError() as it stands now.
std::string last_error_text(std::string_view what);

// Copies into a fixed Win32 text field at most `N - 1` UTF-16 units, never half of a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&dst)[N], const std::wstring& src) {
  std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
  if (n < src.size() && n > 0 && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF) --n;
  src.copy(dst, n);
  dst[n] = L'\0';
}

}  // namespace hinto::platform::win
