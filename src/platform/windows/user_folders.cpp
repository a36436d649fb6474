// The user's folders as the shell's known folders name them.
#include "platform/user_folders.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace hinto::platform {

namespace {

std::string known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = win::narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string home_folder() { return known_folder(FOLDERID_Profile); }
// Per-user data that stays on this machine (%LOCALAPPDATA%).
std::string user_data_folder() { return known_folder(FOLDERID_LocalAppData); }
// Per-user settings that may roam with the profile (%APPDATA%).
std::string user_config_folder() { return known_folder(FOLDERID_RoamingAppData); }

}  // namespace hinto::platform
