// What the notification-area icon shows the shell: its window's class, the icon's id and the
// message the shell sends back for clicks (also what the tests play the shell's part with).
#pragma once

#include <windows.h>

namespace hinto::platform::windows {

constexpr const wchar_t* kTrayWindowClass = L"HintoTrayIcon";
constexpr UINT kTrayIconId = 1;
constexpr UINT kTrayCallback = WM_APP + 0x20;

}  // namespace hinto::platform::windows
