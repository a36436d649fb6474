#pragma once
// Start with the system on Windows: the per-user Run value, and Explorer's StartupApproved record
// through which the player can turn the entry off in the system's startup settings.
#include <string>
#include <string_view>

#include "base/result.h"

namespace hinto::platform::win {

inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// True when the Run value `name` exists and its StartupApproved record (if any) does not say that
// the player disabled it (first byte odd: 03; 02 and 06 are enabled).
Result<bool> run_entry_enabled(std::wstring_view name);
// Writes the Run value to start `program` with no arguments, and marks it approved (02).
Status write_run_entry(std::wstring_view name, std::string_view program);
// Deletes the Run value; an absent one is fine.
Status remove_run_entry(std::wstring_view name);

// The Run value's data: the program's path in double quotes.
std::wstring run_command(std::string_view program);

}  // namespace hinto::platform::win
