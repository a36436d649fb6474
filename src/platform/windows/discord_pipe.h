#pragma once
// Discord's local IPC on Windows: the named pipes \\?\pipe\discord-ipc-0 … 9.
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc_socket.h"

namespace hinto::platform::win {

// Opens the first of `<base>0` … `<base>9` that accepts a connection and whose server process runs
// as our own user. On failure returns null and sets `error`.
std::unique_ptr<IpcConnection> connect_first_pipe(std::wstring_view base, std::string& error);

inline constexpr std::wstring_view kDiscordPipeBase = L"\\\\?\\pipe\\discord-ipc-";

}  // namespace hinto::platform::win
