// Helper of the opener tests: writes its arguments after the first, one per line (UTF-8), to the
// file named by the first. Written to a temporary name and renamed, so a reader sees all or nothing.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/windows/text.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::string text;
  for (int i = 2; i < argc; ++i) text += hinto::platform::win::narrow(argv[i]) + "\n";
  std::wstring out = argv[1], tmp = out + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD put = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
  return MoveFileExW(tmp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
