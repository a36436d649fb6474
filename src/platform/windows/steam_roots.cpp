// Where Steam is installed: the folder its installer records for the user (SteamPath under
// HKCU\Software\Valve\Steam), then Steam's default folders under Program Files (x86) and Program Files.
#include "platform/steam_roots.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/windows/steam_roots.h"
#include "platform/windows/text.h"

namespace hinto::platform {

namespace win {

namespace {

// Builds the ordered list of folders where Steam may be installed. steam_roots() gathers three
// wide strings, one from the registry and two from the shell, and steam_roots_from() turns them
// into candidates using string work alone. A source that cannot be read arrives as an empty string
// and drops out. Nothing here checks that a folder exists, so callers must expect missing ones.
std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) out = path;
  // The shell allocates the string and the caller frees it, even after a failed call; freeing null
  // does nothing.
  CoTaskMemFree(path);
  return out;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::vector<std::wstring> steam_roots_from(const std::wstring& steam_path, const std::wstring& program_files_x86,
                                           const std::wstring& program_files) {
  std::vector<std::wstring> roots;
  // Registered "c:/program files (x86)/steam/" becomes "c:\program files (x86)\steam"; the default
  // "C:\Program Files (x86)\Steam" then compares equal and is dropped, so the first spelling
  // stays. The length limit of 3 keeps the backslash of a drive root such as "C:\".
  auto add = [&](std::wstring root) {
    // Steam writes its path with forward slashes ("c:/program files (x86)/steam").
    for (wchar_t& c : root)
      if (c == L'/') c = L'\\';
    while (root.size() > 3 && root.back() == L'\\') root.pop_back();
    if (root.empty()) return;
    for (const std::wstring& have : roots)
      if (same_folder(have, root)) return;
    roots.push_back(std::move(root));
  };
  add(steam_path);
  // Without the empty check a missing folder would become "\Steam", which add() would accept.
  if (!program_files_x86.empty()) add(program_files_x86 + L"\\Steam");
  if (!program_files.empty()) add(program_files + L"\\Steam");
  return roots;
}

std::wstring registered_steam_path() {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = sizeof path;
  // The size is in bytes. A path that does not fit the buffer fails the call and so reads as
  // absent.
  if (RegGetValueW(HKEY_CURRENT_USER, kSteamKey, L"SteamPath", RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
    return {};
  return path;
}

}  // namespace win

std::vector<std::string> steam_roots() {
  std::vector<std::string> out;
  for (const std::wstring& root : win::steam_roots_from(win::registered_steam_path(),
                                                         win::known_folder(FOLDERID_ProgramFilesX86),
                                                         win::known_folder(FOLDERID_ProgramFiles)))
    out.push_back(win::narrow(root));
  return out;
}

}  // namespace hinto::platform
