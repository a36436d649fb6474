/*
 * Converts text between UTF-8 and UTF-16 and words system error codes, whose messages arrive as
 * UTF-16 and pass through the same conversion.
 */
#include "platform/windows/text.h"

#include <windows.h>

namespace hinto::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. With the length given, the view needs no terminating null and
  // the count includes none.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(std::string_view what, unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message = n && buf ? narrow(std::wstring_view(buf, n)) : std::string{};
  if (buf) LocalFree(buf);
  // System messages usually end in a full stop and a line break; stripped, "Access is denied.\r\n"
  // for code 5 reads "open: Access is denied (5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return std::string(what) + ": " + message + " (" + std::to_string(code) + ")";
}

// The code is read before error_text runs, so the calls in there cannot overwrite it.
std::string last_error_text(std::string_view what) { return error_text(what, GetLastError()); }

}  // namespace hinto::platform::win
