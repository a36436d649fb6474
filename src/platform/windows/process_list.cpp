// Running processes from a Toolhelp32 snapshot: each one's executable file name.
#include "platform/process_list.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <tlhelp32.h>

namespace hinto::platform {

std::vector<std::string> process_names() {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    // szExeFile is the image file name without its folder; the idle and system pseudo
    // processes have names that no game has.
    std::wstring_view file(entry.szExeFile);
    if (auto cut = file.find_last_of(L"\\/"); cut != std::wstring_view::npos) file.remove_prefix(cut + 1);
    if (!file.empty()) names.push_back(win::narrow(file));
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snap);
  return names;
}

}  // namespace hinto::platform
