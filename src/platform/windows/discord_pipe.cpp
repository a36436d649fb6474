#include "platform/windows/discord_pipe.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/text.h"

namespace hinto::platform {

namespace win {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* put() { return &h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// The user SID of a process's token; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!size || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  if (!IsValidSid(user->User.Sid)) return {};
  DWORD length = GetLengthSid(user->User.Sid);
  auto* sid = static_cast<BYTE*>(user->User.Sid);
  return std::vector<BYTE>(sid, sid + length);
}

// True when the process serving the pipe runs as our own user: any program may create a pipe of
// that name, and one run by somebody else must not receive what we send.
bool server_is_us(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> theirs = token_user(process.get());
  std::vector<BYTE> ours = token_user(GetCurrentProcess());
  return !ours.empty() && theirs.size() == ours.size() &&
         EqualSid(reinterpret_cast<PSID>(theirs.data()), reinterpret_cast<PSID>(ours.data()));
}

class PipeConnection final : public IpcConnection {
 public:
  PipeConnection(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~PipeConnection() override {
    CloseHandle(pipe_);
    CloseHandle(event_);
  }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  void set_deadline(Deadline deadline) override { deadline_ = deadline; }

  std::optional<std::string> write_all(std::span<const std::byte> data) override {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
      DWORD done = 0;
      if (auto e = transfer(false, const_cast<std::byte*>(data.data()), chunk, done)) return e;
      data = data.subspan(done);
    }
    return std::nullopt;
  }

  std::optional<std::string> read_exact(std::span<std::byte> data) override {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
      DWORD done = 0;
      if (auto e = transfer(true, data.data(), chunk, done)) return e;
      if (done == 0) return std::string("read from the Discord IPC socket: connection closed");
      data = data.subspan(done);
    }
    return std::nullopt;
  }

 private:
  // One overlapped read or write, abandoned when the deadline passes: the deadline bounds the
  // whole call, so a peer that trickles bytes cannot stretch it.
  std::optional<std::string> transfer(bool read, std::byte* data, DWORD size, DWORD& done) {
    const char* what = read ? "read from the Discord IPC socket" : "write to the Discord IPC socket";
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    BOOL ok = read ? ReadFile(pipe_, data, size, nullptr, &ov) : WriteFile(pipe_, data, size, nullptr, &ov);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && code != ERROR_IO_PENDING) return failure(what, code);
    if (!ok) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count() + 1, 60000));
      if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        GetOverlappedResult(pipe_, &ov, &done, TRUE);  // the buffer must outlive the request
        if (done > 0) return std::nullopt;  // finished while being cancelled
        return std::string(what) + ": no answer in time";
      }
    }
    if (!GetOverlappedResult(pipe_, &ov, &done, FALSE)) {
      code = GetLastError();
      // A message longer than the buffer: the rest comes with the next read.
      if (code != ERROR_MORE_DATA) return failure(what, code);
    }
    return std::nullopt;
  }

  static std::string failure(const char* what, DWORD code) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA)
      return std::string(what) + ": connection closed";
    return error_text(what, code);
  }

  HANDLE pipe_;
  HANDLE event_;
  Deadline deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
};

}  // namespace

std::unique_ptr<IpcConnection> connect_first_pipe(std::wstring_view base, std::string& error) {
  for (int n = 0; n <= 9; ++n) {
    std::wstring name = std::wstring(base) + static_cast<wchar_t>(L'0' + n);
    // Identification only: the server may learn who we are but cannot act as us.
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) continue;
    if (!server_is_us(pipe)) {
      CloseHandle(pipe);
      continue;
    }
    DWORD mode = PIPE_READMODE_BYTE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);  // a message-mode server is read as bytes
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
      CloseHandle(pipe);
      continue;
    }
    return std::make_unique<PipeConnection>(pipe, event);
  }
  error = "Couldn't connect to the Discord IPC socket";
  return nullptr;
}

}  // namespace win

std::unique_ptr<IpcConnection> connect_discord_ipc(std::string& error) {
  return win::connect_first_pipe(win::kDiscordPipeBase, error);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

}  // namespace hinto::platform
