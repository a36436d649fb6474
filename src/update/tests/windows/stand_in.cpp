// Stands in for hinto.exe inside the test setups: appends "<version> <arguments>" as one line to the
// file named by HINTO_TEST_STARTED_LOG, so the tests see which version was started, and how.
#include <windows.h>

#include <string>

int main() {
  wchar_t log[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"HINTO_TEST_STARTED_LOG", log, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  // What follows the program's own (possibly quoted) name on its command line.
  std::wstring line = GetCommandLineW();
  std::size_t at = line[0] == L'"' ? line.find(L'"', 1) : line.find(L' ');
  std::wstring args = at == std::wstring::npos ? L"" : line.substr(at + 1);
  while (!args.empty() && args.front() == L' ') args.erase(0, 1);
  std::string text = std::string(STAND_IN_VERSION) + " ";
  for (wchar_t c : args) text += c < 128 ? static_cast<char>(c) : '?';
  text += "\n";
  HANDLE f = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD put = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
  return 0;
}
