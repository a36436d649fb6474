#pragma once
// Steam's install folders on Windows, as steam_roots() finds them.
#include <string>
#include <vector>

namespace hinto::platform::win {

inline constexpr wchar_t kSteamKey[] = L"Software\\Valve\\Steam";

// The registered path first (slashes turned into backslashes), then "Steam" under each Program
// Files folder; empty entries left out, each folder once whatever its case.
std::vector<std::wstring> steam_roots_from(const std::wstring& steam_path, const std::wstring& program_files_x86,
                                           const std::wstring& program_files);
// HKCU\Software\Valve\Steam "SteamPath" as written, or empty.
std::wstring registered_steam_path();

}  // namespace hinto::platform::win
