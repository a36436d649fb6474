// The program's installation on Windows: the per-user folder under %LOCALAPPDATA%, the manifest's
// Windows targets and free space. An update is a newer per-user setup (NSIS): once its signature
// verified, its version record is checked and it is started in passive update mode; it waits for
// this program to end, replaces the files and starts the new version.
#include "platform/install.h"
#include "platform/user_folders.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <vector>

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

namespace {

// The ProductVersion text of an executable's version record, or empty.
std::string product_version(const std::wstring& file) {
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &unused);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  struct Translation {
    WORD language, code_page;
  };
  std::vector<std::wstring> names;
  Translation* list = nullptr;
  UINT bytes = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&list), &bytes) && list)
    for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
      wchar_t name[64];
      std::swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", list[i].language, list[i].code_page);
      names.push_back(name);
    }
  for (const auto& name : names) {
    wchar_t* text = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), name.c_str(), reinterpret_cast<void**>(&text), &length) && text && length > 0)
      return win::narrow(std::wstring(text, wcsnlen(text, length)));
  }
  return {};
}

bool safe_file_part(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:*?\"<>|") == std::string::npos && name != "." && name != "..";
}

}  // namespace

Result<Installed> install_update(const UpdatePayload& u, const DeclaredVersionCheck& check) {
  if (!safe_file_part(u.version)) return err("not a version name: " + u.version);
  const std::wstring download = win::widen(u.file);
  // The version record is part of the signed bytes: a genuine but older setup offered under a
  // newer version number is refused here.
  HINTO_CHECK(check(product_version(download)));

  // The setup runs after this program has ended, so it cannot stay in the staging folder that the
  // updater removes: it goes to a folder of its own, emptied first of an earlier update's setup.
  fs::path folder = fs::path(win::widen(u.root)) / L"update-setup";
  remove_tree(win::narrow(folder.wstring()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("cannot create " + win::narrow(folder.wstring()) + ": " + ec.message());
  std::wstring setup = (folder / win::widen("hinto-" + u.version + "-setup.exe")).wstring();
  if (!MoveFileExW(download.c_str(), setup.c_str(), MOVEFILE_REPLACE_EXISTING))
    return err(win::last_error_text("cannot move the update's setup into place"));

  // Held open without write or delete sharing until the setup runs: what starts is what was verified.
  HANDLE hold = CreateFileW(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hold == INVALID_HANDLE_VALUE) return err(win::last_error_text("cannot open the update's setup"));
  std::wstring command_line = L"\"" + setup + L"\" /PASSIVE /UPDATE /WAITPID=" + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring directory = folder.wstring();
  // Out of a job this program may run in (a launcher's), whose end would end the setup too; a job
  // that allows no breaking away keeps it.
  BOOL started = CreateProcessW(setup.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB,
                                nullptr, directory.c_str(), &si, &pi);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED)
    started = CreateProcessW(setup.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &si, &pi);
  std::string why = started ? std::string() : win::last_error_text("cannot start the update's setup");
  CloseHandle(hold);
  if (!started) return err(why);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Installed{{}, true};
}

}  // namespace hinto::platform
