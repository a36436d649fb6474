// Plays the running program for the updater tests: holds the installed program file open the way
// a running executable is held, checks for an update, downloads and installs it with the real
// updater and the Windows install backend, and writes the outcome to a file. After a started setup
// it ends only once the event is set (the test sets it when the setup shows that it waits), as the
// host ends after the update's setup was started.
//
//   windows_update_host OUT_FILE ROOT RUNNING_VERSION HELD_FILE EVENT_NAME ENDPOINT...
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/install.h"
#include "update/updater.h"

namespace {

// UTF-16 <-> UTF-8 for the wide Win32 calls.
std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void write(const std::wstring& file, const std::string& text) {
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 7) return 2;
  const std::wstring out = argv[1];
  // Like the image of a running program: readable, but not replaced while this process lives.
  HANDLE held = CreateFileW(argv[4], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    write(out, "cannot hold " + narrow(argv[4]));
    return 2;
  }

  hinto::update::Settings s;
  for (int i = 6; i < argc; ++i) s.endpoints.push_back(narrow(argv[i]));
  s.public_key = HINTO_TEST_UPDATE_PUBKEY;
  s.running_version = narrow(argv[3]);
  s.targets = hinto::platform::update_targets();
  s.install_root = narrow(argv[2]);
  s.install_kind = hinto::platform::install_kind(s.install_root);
  hinto::update::Updater updater(s);

  auto found = updater.check();
  if (!found.ok()) return write(out, "check failed: " + found.error()), 1;
  if (found->is_null()) return write(out, "no update"), 1;
  auto installed = updater.download_and_install({});
  if (!installed.ok()) return write(out, "install failed: " + installed.error()), 1;
  write(out, installed->installer_restarts ? "setup started" : "installed " + installed->program);
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
  if (!release || WaitForSingleObject(release, 180000) != WAIT_OBJECT_0) return 3;
  return 0;  // the held file is let go as the process ends
}
