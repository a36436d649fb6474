// Other programs: the default handler of a URL (ShellExecuteW), the speech settings page, a new
// instance of ourselves.
#include "platform/opener.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/web_policy.h"
#include "platform/windows/text.h"

namespace hinto::platform {

namespace {

// ShellExecute may hand the work to shell extensions, which need COM on the calling thread.
class ComForShell {
 public:
  ComForShell() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (ok_) CoUninitialize();
  }

 private:
  bool ok_;
};

std::wstring system_folder() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
}

// One argument as CommandLineToArgvW (and the C runtime) read it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');  // before the closing quote
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

// Starts `application` with `command_line` and lets it run on its own.
Status start_detached(const std::wstring& application, std::wstring command_line, DWORD flags, const char* what) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                      &pi))
    return err(win::last_error_text(what));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok_status();
}

}  // namespace

Status open_with_default_handler(const std::string& url) {
  // ShellExecute also runs programs and opens files: only ever a URL of the allowed schemes.
  HINTO_CHECK(check_openable_url(url));
  ComForShell com;
  const std::wstring wide = win::widen(url);
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    // Values up to 32 are error codes; the old ones below 32 map onto Win32 errors.
    DWORD code = result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION
                 : result == 0        ? ERROR_NOT_ENOUGH_MEMORY
                                      : static_cast<DWORD>(result);
    return err(win::error_text("cannot open the URL", code));
  }
  return ok_status();
}

Status open_speech_settings() {
  // "cmd /c start ms-settings:speech", cmd by its full path (never one from the current folder),
  // without a console window flashing up; not waited for.
  const std::wstring cmd = system_folder() + L"\\cmd.exe";
  return start_detached(cmd, L"cmd /c start ms-settings:speech", CREATE_NO_WINDOW, "cannot start cmd");
}

Status start_new_instance(const std::string& program, const std::vector<std::string>& args) {
  std::wstring application;
  if (program.empty()) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
      if (n == 0) return err(win::last_error_text("cannot find the program's own file"));
      if (n < self.size()) {
        self.resize(n);
        break;
      }
      self.resize(self.size() * 2);
    }
    application = self;
  } else {
    application = win::widen(program);
  }
  std::wstring command_line = quote_argument(application);
  for (const std::string& a : args) command_line += L" " + quote_argument(win::widen(a));
  return start_detached(application, command_line, 0, "cannot start a new instance");
}

}  // namespace hinto::platform
