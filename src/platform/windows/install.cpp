// The program's installation on Windows: the per-user folder under %LOCALAPPDATA%, the manifest's
// Windows targets and free space. Putting an update in place needs the installer (NSIS), which this
// build does not have yet: install_update answers so, and the running version stays.
#include "platform/install.h"
#include "platform/user_folders.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <filesystem>

namespace hinto::platform {

namespace fs = std::filesystem;

std::string install_root(const std::string& app_id) { return user_data_folder() + "\\" + app_id; }

InstallKind install_kind(const std::string&) { return InstallKind::standalone; }

std::vector<std::string> update_targets() { return {"windows-x86_64-nsis", "windows-x86_64"}; }

std::optional<std::uint64_t> free_space(const std::string& path) {
  fs::path p = fs::path(win::widen(path));
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(p.wstring().c_str(), &free, nullptr, nullptr)) return std::nullopt;
  return free.QuadPart;
}

Result<std::string> make_staging(const std::string& root) {
  std::error_code ec;
  fs::path base = fs::path(win::widen(root));
  fs::create_directories(base, ec);
  if (ec) return err("cannot create " + root + ": " + ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = L".staging-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) +
                        L"-" + std::to_wstring(attempt);
    fs::path dir = base / name;
    if (CreateDirectoryW(dir.wstring().c_str(), nullptr)) return win::narrow(dir.wstring());
    if (GetLastError() != ERROR_ALREADY_EXISTS) return err(win::last_error_text("cannot create a folder under " + root));
  }
  return err("cannot create a folder under " + root);
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(win::widen(path)), ec);
}

Result<std::string> install_update(const UpdatePayload&, const DeclaredVersionCheck&) {
  return err("this Windows build cannot install updates yet (no installer built in)");
}

}  // namespace hinto::platform
