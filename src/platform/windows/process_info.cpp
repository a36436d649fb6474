// This process's executable, creation time and thread names from the Win32 process API.
#include "platform/process_info.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <vector>

namespace hinto::platform {

std::string own_executable() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::optional<double> process_start_epoch_ms() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
  // FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  ULARGE_INTEGER t;
  t.LowPart = created.dwLowDateTime;
  t.HighPart = created.dwHighDateTime;
  constexpr unsigned long long kEpochOffset = 116444736000000000ULL;
  if (t.QuadPart < kEpochOffset) return std::nullopt;
  return static_cast<double>(t.QuadPart - kEpochOffset) / 10000.0;
}

void name_this_thread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace hinto::platform
