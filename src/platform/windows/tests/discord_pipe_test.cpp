// The Discord link over real named pipes: a pipe server in this process plays Discord.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ipc_socket.h"
#include "platform/windows/discord_pipe.h"

namespace hinto::platform {
namespace {

using namespace std::chrono_literals;

// Tests the client side of the Discord link against named pipes served from this same process.
// Each FakeDiscord owns one pipe and runs a small script on its own thread, while the test thread
// connects, sets a deadline and exchanges bytes. The scripts write into the test's local
// variables, so those must outlive the server, and results are read only after its thread has been
// joined. The process id in the prefix keeps most tests away from real Discord pipes and from
// other runs.
std::wstring unique_base() { return L"\\\\.\\pipe\\hinto-test-" + std::to_wstring(GetCurrentProcessId()) + L"-ipc-"; }

// One pipe instance waiting for one client, served by `serve` on a thread of its own.
class FakeDiscord {
 public:
  // The pipe is created before the thread starts, so a client can connect as soon as the
  // constructor returns. The limit of one instance makes the pipe busy for a second client. If
  // creation fails no thread is started and ok() is false.
  FakeDiscord(const std::wstring& name, std::function<void(HANDLE)> serve) : name_(name) {
    pipe_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this, serve = std::move(serve)] {
      // A client may connect between the creation of the pipe and this wait; the call then fails
      // with ERROR_PIPE_CONNECTED although the connection is good.
      if (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        served_ = true;
        serve(pipe_);
      }
    });
  }
  ~FakeDiscord() { finish(); }
  // Waits for the server's thread (after the client has gone).
  void finish() {
    // A second call does nothing, so a test may finish early and leave the destructor to run as
    // usual.
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    if (!served_) {
      // A server still waiting for its client is woken by a client that goes at once.
      HANDLE h = CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // The thread uses pipe_ until it ends, so the handle is closed only after the join.
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }

 private:
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  // Set on the server's thread and read by finish() on the test's thread, hence atomic.
  std::atomic<bool> served_{false};
  std::thread thread_;
};

// One read may return less than was asked for, so it loops: for 10 bytes, perhaps 8 and then 2.
// When the client leaves early the result is just what had arrived.
std::string read_n(HANDLE pipe, std::size_t n) {
  std::string out(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    DWORD got = 0;
    if (!ReadFile(pipe, out.data() + have, static_cast<DWORD>(n - have), &got, nullptr) || got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}

void write_s(HANDLE pipe, const std::string& s) {
  DWORD put = 0;
  WriteFile(pipe, s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
  // Waits until the client has read everything; disconnecting right after a write would otherwise
  // discard unread bytes.
  FlushFileBuffers(pipe);
}

// An 8-byte header, opcode then payload length, each 4 bytes in the machine's own byte order,
// followed by the payload. frame(0, "{}") has opcode 0 and length 2, 10 bytes in all.
std::string frame(std::uint32_t opcode, const std::string& payload) {
  std::string f(8, '\0');
  std::uint32_t len = static_cast<std::uint32_t>(payload.size());
  std::memcpy(f.data(), &opcode, 4);
  std::memcpy(f.data() + 4, &len, 4);
  return f + payload;
}

// Only a view: the string has to live until the call that uses it returns.
std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(DiscordPipe, FirstDiscordPipeThatExistsCarriesTheExchange) {
  // Declared outside the block on purpose. At its end the link goes first, which ends the server's
  // last read, then the server joins its thread; only after that is this string compared.
  std::string received;
  const std::string ready = frame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
  {
    // discord-ipc-0 … 6 do not exist in the test's prefix: the search goes on to 7.
    FakeDiscord discord(L"\\\\.\\pipe\\discord-ipc-7", [&](HANDLE pipe) {
      received = read_n(pipe, 8 + 2);
      write_s(pipe, ready);
      received += read_n(pipe, 1);  // waits for the client to go
    });
    ASSERT_TRUE(discord.ok());
    std::string error;
    auto link = connect_discord_ipc(error);
    ASSERT_TRUE(link) << error;
    link->set_deadline(std::chrono::steady_clock::now() + 20s);
    const std::string hello = frame(0, "{}");
    ASSERT_FALSE(link->write_all(bytes(hello)).has_value());
    std::string reply(ready.size(), '\0');
    auto e = link->read_exact(std::as_writable_bytes(std::span(reply.data(), reply.size())));
    ASSERT_FALSE(e.has_value()) << *e;
    EXPECT_EQ(reply, ready);
  }
  // The last read adds nothing when the client just leaves, so equality also shows that no extra
  // byte was sent.
  EXPECT_EQ(received, frame(0, "{}"));
}

TEST(DiscordPipe, BusyPipeIsSkippedForTheNextOne) {
  const std::wstring base = unique_base();
  std::string got0, got1;
  FakeDiscord first(base + L"0", [&](HANDLE pipe) { got0 = read_n(pipe, 1); });
  FakeDiscord second(base + L"1", [&](HANDLE pipe) { got1 = read_n(pipe, 1); });
  ASSERT_TRUE(first.ok() && second.ok());
  std::string error;
  auto taken = win::connect_first_pipe(base, error);  // somebody else holds the only instance of 0
  ASSERT_TRUE(taken) << error;
  // Pipe 0 exists but its single instance is taken, so the search has to move on to pipe 1. The
  // different letters show which server each link reached.
  auto ours = win::connect_first_pipe(base, error);
  ASSERT_TRUE(ours) << error;
  ours->set_deadline(std::chrono::steady_clock::now() + 20s);
  ASSERT_FALSE(ours->write_all(bytes("B")).has_value());
  taken->set_deadline(std::chrono::steady_clock::now() + 20s);
  ASSERT_FALSE(taken->write_all(bytes("A")).has_value());
  first.finish();  // each server's thread ends when it has read its byte
  second.finish();
  EXPECT_EQ(got0, "A");
  EXPECT_EQ(got1, "B");
}

TEST(DiscordPipe, SilentServerFailsTheReadAtTheDeadline) {
  const std::wstring base = unique_base();
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Keeps the connection open without sending anything; the 60 s limit lets the thread end even if
  // the event is never set.
  FakeDiscord discord(base + L"0", [&](HANDLE) { WaitForSingleObject(release, 60000); });
  ASSERT_TRUE(discord.ok());
  std::string error;
  auto link = win::connect_first_pipe(base, error);
  ASSERT_TRUE(link) << error;
  link->set_deadline(std::chrono::steady_clock::now() + 300ms);
  std::array<std::byte, 8> header{};
  auto e = link->read_exact(header);
  // Set before the checks, because a failed ASSERT leaves the test at once and the server's
  // destructor would then wait for its thread.
  SetEvent(release);
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("no answer in time"), std::string::npos) << *e;
  CloseHandle(release);
}

TEST(DiscordPipe, ServerThatLeavesEndsTheReadWithAnError) {
  const std::wstring base = unique_base();
  FakeDiscord discord(base + L"0", [&](HANDLE pipe) {
    // Three of the eight bytes asked for do arrive, so a partly filled header must still be
    // reported as an error.
    write_s(pipe, "abc");
    DisconnectNamedPipe(pipe);
  });
  ASSERT_TRUE(discord.ok());
  std::string error;
  auto link = win::connect_first_pipe(base, error);
  ASSERT_TRUE(link) << error;
  link->set_deadline(std::chrono::steady_clock::now() + 20s);
  std::array<std::byte, 8> header{};
  auto e = link->read_exact(header);
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("connection closed"), std::string::npos) << *e;
}

TEST(DiscordPipe, NoPipeAtAllIsTheFixedError) {
  std::string error;
  EXPECT_FALSE(win::connect_first_pipe(unique_base(), error));
  EXPECT_EQ(error, "Couldn't connect to the Discord IPC socket");
}

TEST(DiscordPipe, ProcessIdIsOurs) { EXPECT_EQ(current_process_id(), GetCurrentProcessId()); }

}  // namespace
}  // namespace hinto::platform
