// Starting helper processes from the backend tests.
#pragma once

#include <windows.h>

#include <string>

namespace hinto::wintest {

// Folder of the running test executable (with a trailing backslash).
std::wstring own_folder();
// Starts `exe` with `args`; the process handle, or null. The caller closes it.
HANDLE start(const std::wstring& exe, const std::wstring& args);
// Waits for a started process and answers its exit code (-1 on time-out).
int wait_exit(HANDLE process, DWORD ms);

}  // namespace hinto::wintest
