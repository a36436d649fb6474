// One instance per user: a named mutex after the application id and the user's SID is the lock;
// the primary listens on a named pipe of the same name that only this user may open. A later
// launch connects, hands its arguments over and ends; the primary is told on its UI thread
// through a message-only window (any Win32 message loop of that thread delivers it).
#include "platform/single_instance.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/text.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace hinto::platform {

namespace {

constexpr UINT kLaunchMessage = WM_APP + 1;

HANDLE g_mutex = nullptr;
HANDLE g_first_pipe = INVALID_HANDLE_VALUE;  // made by acquire(), served by the thread
std::wstring g_pipe_name;
std::wstring g_pipe_sddl;
std::thread g_server;
std::atomic<bool> g_stopping{false};
HWND g_window = nullptr;
std::function<void()> g_on_launch;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kLaunchMessage) {
    if (g_on_launch) g_on_launch();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A pipe instance only this user (and the system) may open, refusing remote clients.
HANDLE make_pipe(bool first) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(g_pipe_sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  DWORD open_mode = PIPE_ACCESS_INBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE h = CreateNamedPipeW(g_pipe_name.c_str(), open_mode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              PIPE_UNLIMITED_INSTANCES, 0, 4096, 0, &sa);
  LocalFree(sd);
  return h;
}

void serve_pipe(HANDLE pipe) {
  while (!g_stopping) {
    BOOL connected = ConnectNamedPipe(pipe, nullptr);
    DWORD e = connected ? ERROR_SUCCESS : GetLastError();
    // ERROR_PIPE_CONNECTED: the client came before we waited; ERROR_NO_DATA: and left again.
    if (connected || e == ERROR_PIPE_CONNECTED || e == ERROR_NO_DATA) {
      // The arguments are ignored: read until the client closes its end.
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
      DisconnectNamedPipe(pipe);
      if (!g_stopping && g_window) PostMessageW(g_window, kLaunchMessage, 0, 0);
      continue;
    }
    // A broken instance: make a new one rather than spin on it.
    CloseHandle(pipe);
    pipe = make_pipe(false);
    if (pipe == INVALID_HANDLE_VALUE) return;
  }
  CloseHandle(pipe);
}

// The second launch: tell the primary and leave. The primary may still be starting (or busy with
// another launch), so retry for a few seconds.
Status hand_over(int argc, char** argv) {
  nlohmann::json msg = {{"args", nlohmann::json::array()}, {"cwd", ""}};
  for (int i = 1; i < argc; ++i) msg["args"].push_back(argv[i]);
  wchar_t cwd[MAX_PATH];
  if (DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd); n > 0 && n < MAX_PATH) msg["cwd"] = win::narrow(std::wstring_view(cwd, n));
  std::string line = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE h = CreateFileW(g_pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(h);
      return ok_status();
    }
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(g_pipe_name.c_str(), 50);
    else Sleep(50);
  }
  return err("another instance holds the lock but does not answer on " + win::narrow(g_pipe_name));
}

}  // namespace

namespace win_single {

std::optional<std::string> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  std::optional<std::string> out;
  if (GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = win::narrow(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

std::string lock_name(const std::string& app_id, const std::string& sid) { return "Local\\" + app_id + "." + sid + ".lock"; }

std::string pipe_name(const std::string& app_id, const std::string& sid) {
  return "\\\\.\\pipe\\" + app_id + "." + sid + ".launch";
}

}  // namespace win_single

Result<SingleInstance::Role> SingleInstance::acquire(const std::string& app_id, int argc, char** argv) {
  auto sid = win_single::user_sid();
  if (!sid) return Role::unlocked;
  g_pipe_name = win::widen(win_single::pipe_name(app_id, *sid));
  // Owner: this user; full access for this user and the system, nobody else.
  g_pipe_sddl = win::widen("D:P(A;;GA;;;" + *sid + ")(A;;GA;;;SY)");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, win::widen(win_single::lock_name(app_id, *sid)).c_str());
  if (!mutex) return err(win::last_error_text("cannot create the single-instance lock"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    HINTO_CHECK(hand_over(argc, argv));
    return Role::handed_over;
  }
  g_mutex = mutex;
  // The first instance of the pipe: creating it fails if anyone else already made one.
  g_first_pipe = make_pipe(true);
  if (g_first_pipe == INVALID_HANDLE_VALUE) {
    std::string e = win::last_error_text("cannot listen on " + win::narrow(g_pipe_name));
    CloseHandle(g_mutex);
    g_mutex = nullptr;
    return err(e);
  }
  return Role::primary;
}

void SingleInstance::serve(std::function<void()> on_launch) {
  g_on_launch = std::move(on_launch);
  if (g_first_pipe == INVALID_HANDLE_VALUE || g_server.joinable()) return;
  if (!g_window) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HintoSingleInstance";
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    g_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  g_stopping = false;
  HANDLE pipe = g_first_pipe;
  g_first_pipe = INVALID_HANDLE_VALUE;
  g_server = std::thread([pipe] { serve_pipe(pipe); });
}

void SingleInstance::release() {
  if (g_server.joinable()) {
    g_stopping = true;
    // Wake the server from its wait for a client by being one.
    HANDLE h = CreateFileW(g_pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    g_server.join();
  }
  if (g_first_pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(g_first_pipe);
    g_first_pipe = INVALID_HANDLE_VALUE;
  }
  if (g_mutex) {
    ReleaseMutex(g_mutex);
    CloseHandle(g_mutex);
    g_mutex = nullptr;
  }
}

Status SingleInstance::resume(const std::string& app_id) {
  auto role = acquire(app_id, 0, nullptr);
  if (!role.ok()) return err(role.error());
  if (*role != Role::primary) return err("another instance has started meanwhile");
  if (g_on_launch) serve(g_on_launch);
  return ok_status();
}

}  // namespace hinto::platform
