// The Discord commands against a fake Discord desktop client listening on a real Unix socket
// in a private XDG_RUNTIME_DIR.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/testing/ui_loop.h"
#include "commands.h"
#include "frame.h"

namespace fs = std::filesystem;
using hinto::Json;

namespace {

// One frame as the server saw it. `connection` counts accepted connections from 0, and `bytes`
// joins the raw eight header bytes to the payload, so a test can compare the encoded header as
// well as the decoded opcode.
struct Received {
  int connection;
  std::uint32_t opcode;
  std::string payload;
  std::string bytes;  // the whole frame as it arrived
};

// What the first frame of a connection gets: Ready sends a READY event and keeps reading, Refuse
// sends a close frame with an error, HangUp closes without a word, and Trickle sends READY one
// byte at a time. All but Ready then end the connection.
enum class Reply { Ready, Refuse, HangUp, Trickle };

// Listens on `path`; answers each connection's first frame as told, records every frame.
class FakeDiscord {
 public:
  // The socket is already listening when the constructor returns, so a test may connect at once;
  // the connection waits in the backlog until serve() accepts it.
  FakeDiscord(const fs::path& path, Reply reply = Reply::Ready) : reply_(reply) {
    fs::create_directories(path.parent_path());
    listen_fd_ = bind_listen(path);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. Setting `stopping_` and notifying ends a trickle() pause, shutting down the
  // listening socket makes a blocked accept4() fail, and dropping the connections makes a blocked
  // recv() return. Only then can join() finish, and the listening descriptor is closed last
  // because serve() uses it until it ends.
  ~FakeDiscord() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    shutdown(listen_fd_, SHUT_RDWR);
    drop_connections();
    thread_.join();
    close(listen_fd_);
  }

  // Static, so that a test can have a listening socket with no thread behind it. The caller owns
  // the descriptor. Closing it leaves the socket file in place, and bind() fails on an existing
  // path, so a test removes the file before listening there again.
  static int bind_listen(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
      throw std::runtime_error("cannot listen on " + path.string());
    return fd;
  }

  // Waits (generously) until `n` frames have arrived; returns them all.
  std::vector<Received> frames(std::size_t n) {
    std::unique_lock lock(mutex_);
    // When the time runs out this still returns what has arrived, so a missing frame shows up as a
    // wrong count in the test and not as a hang.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_.size() >= n; });
    return frames_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Discord quits: every open connection is closed from this side.
  void drop_connections() {
    std::lock_guard lock(mutex_);
    // Only shuts down; serve() owns the descriptors and closes them once its recv() returns. They
    // leave `open_` under the same mutex before that close, so no descriptor number that has been
    // reused can be hit here.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }

 private:
  // False on end of stream or error, even after part of the data. A header of 8 bytes takes at
  // least two reads, for example 5 and then 3; a length of 0 succeeds without reading.
  static bool read_all(int fd, char* p, std::size_t n) {
    while (n) {
      // Small reads on purpose: frames arrive in pieces.
      ssize_t r = recv(fd, p, std::min<std::size_t>(n, 5), 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  // MSG_NOSIGNAL turns a write to a client that has gone into an error return; without it SIGPIPE
  // would end the test process.
  static void send_dribbled(int fd, const std::string& bytes) {
    // The reply goes out a few bytes per write, so the client must read until complete.
    for (std::size_t i = 0; i < bytes.size(); i += 3)
      send(fd, bytes.data() + i, std::min<std::size_t>(3, bytes.size() - i), MSG_NOSIGNAL);
  }

  // A peer that answers one byte every 400 ms: each read gets something, the whole takes long.
  void trickle(int fd, const std::string& bytes) {
    for (char c : bytes) {
      if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::unique_lock lock(mutex_);
      // The wait doubles as the delay between bytes: it lasts the full 400 ms unless the
      // destructor sets `stopping_`, so teardown does not sit through the rest of the answer.
      if (changed_.wait_for(lock, std::chrono::milliseconds(400), [&] { return stopping_; })) return;
    }
  }

  // Serves one connection at a time: the next accept happens only after the current client has
  // gone or been dropped. Ends when accept4() fails, which the destructor brings about.
  void serve() {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int id;
      {
        std::lock_guard lock(mutex_);
        id = connections_++;
        open_.push_back(fd);
      }
      bool first = true;
      for (;;) {
        char head[8];
        if (!read_all(fd, head, 8)) break;
        std::array<std::byte, 8> hb;
        std::memcpy(hb.data(), head, 8);
        auto h = hinto::discord::decode_header(hb);
        // The payload is sized from the header just decoded, so the next read stops exactly at the
        // frame's end and the following header starts clean.
        std::string payload(h.length, '\0');
        if (!read_all(fd, payload.data(), h.length)) break;
        {
          std::lock_guard lock(mutex_);
          // Recorded before any reply goes out, so a client that has its answer can count on its
          // handshake being in `frames_`.
          frames_.push_back({id, h.opcode, payload, std::string(head, 8) + payload});
        }
        changed_.notify_all();
        // Only the handshake is answered. Later frames on the connection are recorded and get no
        // reply.
        if (first) {
          first = false;
          if (reply_ == Reply::HangUp) break;
          if (reply_ == Reply::Trickle) {
            trickle(fd, hinto::discord::encode_frame(1, R"({"cmd":"DISPATCH","evt":"READY","nonce":null})"));
            break;
          }
          if (reply_ == Reply::Refuse) {
            send_dribbled(fd, hinto::discord::encode_frame(2, R"({"code":4000,"message":"Invalid Client ID"})"));
            break;
          }
          send_dribbled(fd, hinto::discord::encode_frame(
                                1, R"({"cmd":"DISPATCH","data":{"v":1,"user":{"id":"1"}},"evt":"READY","nonce":null})"));
        }
      }
      {
        std::lock_guard lock(mutex_);
        // Taken off the list before close(), since drop_connections() shuts down whatever is
        // listed.
        std::erase(open_, fd);
      }
      close(fd);
      changed_.notify_all();
    }
  }

  Reply reply_;
  int listen_fd_ = -1;
  std::thread thread_;
  // Guards `frames_`, `open_`, `connections_` and `stopping_`. `reply_` and `listen_fd_` are set
  // before the thread starts and not changed after, so serve() reads them without it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> frames_;
  std::vector<int> open_;
  int connections_ = 0;
  bool stopping_ = false;
};

// A private runtime dir for the socket lookup, and the three commands around a fresh link.
class DiscordLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hinto-dc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(var);
      // An unset variable is saved as nullopt, apart from an empty one, so TearDown() can unset it
      // again instead of leaving it set to "".
      saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
      setenv(var, dir_.c_str(), 1);
    }
    // The fixture keeps its own reference to the link the commands use, so a test can ask for
    // linked_client_id() directly.
    rpc_ = std::make_shared<hinto::discord::DiscordRpc>(hinto::platform::connect_discord_ipc,
                                                        hinto::platform::current_process_id());
    hinto::discord::add_discord_commands(table_, host_.make_worker("discord"), rpc_);
  }
  void TearDown() override {
    for (auto& [var, v] : saved_) v ? setenv(var, v->c_str(), 1) : unsetenv(var);
    fs::remove_all(dir_);
  }
  hinto::CommandResult call(const char* cmd, Json args = Json::object()) { return host_.call(table_, cmd, args); }

  // Members are destroyed in reverse order, so `table_`, whose commands were given a worker from
  // this host, goes before the host does.
  hinto::testing::FakeHost host_;
  fs::path dir_;
  std::shared_ptr<hinto::discord::DiscordRpc> rpc_;
  hinto::CommandTable table_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

constexpr const char* kClientId = "1234567890123456789";

std::string frame_bytes(std::uint32_t opcode, const std::string& payload) {
  return hinto::discord::encode_frame(opcode, payload);
}

// The nonce of a SET_ACTIVITY payload, checked to be a v4 UUID.
std::string nonce_of(const std::string& payload) {
  auto j = Json::parse(payload);
  std::string n = j.at("nonce").get<std::string>();
  // The third group must start with 4 (the version) and the fourth with 8, 9, a or b (the variant
  // bits).
  EXPECT_TRUE(std::regex_match(n, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << n;
  return n;
}

}  // namespace

// Runs one link through its whole life and compares each frame byte for byte, which also fixes the
// order of the JSON keys. Before rpc_init, rpc_set fails while rpc_clear succeeds without
// connecting.
TEST_F(DiscordLink, HandshakeAndStatusFramesByteByByte) {
  FakeDiscord discord(dir_ / "discord-ipc-0");
  auto r = call("rpc_set", {{"details", "x"}, {"stateText", nullptr}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "rpc not initialized");
  ASSERT_TRUE(call("rpc_clear").ok());
  EXPECT_EQ(discord.connections(), 0) << "rpc_clear without a link sends nothing";

  r = call("rpc_init", {{"clientId", kClientId}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  // A second init, even with another id, keeps the first link.
  ASSERT_TRUE(call("rpc_init", {{"clientId", "9999999999999999999"}}).ok());
  EXPECT_EQ(rpc_->linked_client_id(), kClientId);

  ASSERT_TRUE(call("rpc_set", {{"details", "Celeste"}, {"stateText", "Climber \xC2\xB7 Chapter 7"}}).ok());
  ASSERT_TRUE(call("rpc_set", Json::object()).ok());
  ASSERT_TRUE(call("rpc_clear").ok());

  // Four frames: the handshake, the status with both texts, the status with none, and the clear.
  // The refused calls and the second rpc_init added nothing.
  auto got = discord.frames(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(discord.connections(), 1);
  for (const auto& f : got) EXPECT_EQ(f.connection, 0);

  // Opcode 0, then length 41: the JSON text with its 19-digit id is 41 bytes long, so the low byte
  // comes first and the rest are zero.
  const unsigned char handshake_head[] = {0, 0, 0, 0, 41, 0, 0, 0};
  EXPECT_EQ(got[0].bytes, std::string(reinterpret_cast<const char*>(handshake_head), 8) +
                              R"({"v":1,"client_id":"1234567890123456789"})");

  const std::string pid = std::to_string(getpid());
  // The dash is written as its UTF-8 bytes in an ordinary literal between two raw ones, because
  // raw literals do not process escapes.
  const std::string assets =
      R"("assets":{"large_image":"hinto_logo","large_text":"Hinto )" "\xE2\x80\x94" R"( AI gaming companion"})";
  std::string n1 = nonce_of(got[1].payload), n2 = nonce_of(got[2].payload), n3 = nonce_of(got[3].payload);
  // `state` precedes `details` in the frame although the call passed `details` first.
  EXPECT_EQ(got[1].bytes, frame_bytes(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid +
                                             R"(,"activity":{"state":"Climber )" "\xC2\xB7" R"( Chapter 7","details":"Celeste",)" +
                                             assets + R"(}},"nonce":")" + n1 + R"("})"));
  // Texts that were not given leave their keys out altogether; the assets are still sent.
  EXPECT_EQ(got[2].bytes, frame_bytes(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid + R"(,"activity":{)" +
                                             assets + R"(}},"nonce":")" + n2 + R"("})"));
  // Clearing sends a null activity, with no assets.
  EXPECT_EQ(got[3].bytes, frame_bytes(1, R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid +
                                             R"(,"activity":null},"nonce":")" + n3 + R"("})"));
  EXPECT_NE(n1, n2);
  EXPECT_NE(n2, n3);

  // Argument types are checked before anything is sent.
  r = call("rpc_set", {{"details", 5}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("`details`"), std::string::npos) << r.error();
  // A missing `clientId` is an error even though a link is already stored.
  EXPECT_FALSE(call("rpc_init", Json::object()).ok());
}

TEST_F(DiscordLink, NoDiscordFailsUntilOneListensInAPackageFolder) {
  // A socket file nobody listens on any more (Discord crashed) is skipped.
  close(FakeDiscord::bind_listen(dir_ / "discord-ipc-0"));
  auto r = call("rpc_init", {{"clientId", kClientId}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't connect to the Discord IPC socket");
  // The failed rpc_init stored no link, so rpc_set answers as if it had never been called.
  EXPECT_EQ(call("rpc_set", {{"details", "x"}}).error(), "rpc not initialized");

  // The server creates the missing folders itself. The stale discord-ipc-0 is still there, so the
  // search has to get past it to reach this socket.
  FakeDiscord flatpak(dir_ / "app" / "com.discordapp.Discord" / "discord-ipc-1");
  r = call("rpc_init", {{"clientId", kClientId}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(call("rpc_set", {{"details", "x"}}).ok());
  EXPECT_EQ(flatpak.frames(2).size(), 2u);
}

// Each failed handshake must leave the link empty, so that a later rpc_init can still succeed. The
// server of each block is destroyed at its end, but its socket file stays and is removed before
// the next one binds.
TEST_F(DiscordLink, RefusedOrUnansweredHandshakeStoresNothing) {
  {
    FakeDiscord refusing(dir_ / "discord-ipc-0", Reply::Refuse);
    auto r = call("rpc_init", {{"clientId", "1"}});
    ASSERT_FALSE(r.ok());
    // The message inside the close frame has to reach the caller's error text.
    EXPECT_NE(r.error().find("Invalid Client ID"), std::string::npos) << r.error();
  }
  fs::remove(dir_ / "discord-ipc-0");
  {
    FakeDiscord silent(dir_ / "discord-ipc-0", Reply::HangUp);
    auto r = call("rpc_init", {{"clientId", kClientId}});
    ASSERT_FALSE(r.ok());
    // The server reads the handshake and closes without answering, so the client meets end of
    // stream where it expects a header.
    EXPECT_NE(r.error().find("connection closed"), std::string::npos) << r.error();
  }
  EXPECT_EQ(call("rpc_set", {{"details", "x"}}).error(), "rpc not initialized");
  fs::remove(dir_ / "discord-ipc-0");
  FakeDiscord working(dir_ / "discord-ipc-0");
  ASSERT_TRUE(call("rpc_init", {{"clientId", kClientId}}).ok());
}

TEST_F(DiscordLink, DiscordQuittingFailsEveryLaterStatus) {
  FakeDiscord discord(dir_ / "discord-ipc-0");
  ASSERT_TRUE(call("rpc_init", {{"clientId", kClientId}}).ok());
  // Makes sure the handshake was recorded on the connection that is about to be dropped.
  ASSERT_EQ(discord.frames(1).size(), 1u);
  // After this shutdown the client's next write fails with EPIPE, which is the "Broken pipe"
  // looked for below.
  discord.drop_connections();

  // Two rounds show that a failed write does not discard the link: the second rpc_set fails the
  // same way and does not say "rpc not initialized".
  for (int i = 0; i < 2; ++i) {
    auto r = call("rpc_set", {{"details", "x"}});
    ASSERT_FALSE(r.ok()) << "write " << i << " to a closed peer must fail";
    EXPECT_NE(r.error().find("Broken pipe"), std::string::npos) << r.error();
    // No reconnection while a link is stored, although Discord listens again.
    ASSERT_TRUE(call("rpc_init", {{"clientId", kClientId}}).ok());
    EXPECT_TRUE(call("rpc_clear").ok());
  }
  // Still the first connection only, after two further successful rpc_init calls.
  EXPECT_EQ(discord.connections(), 1);
}

// Needs no socket: the connector passed in throws, so the exception leaves from within the first
// rpc_init. That call only has to fail; from then on each of the three commands must give the
// poisoned-lock error, whatever it was asked to do.
TEST(DiscordRpcLock, AFailureInsideTheLockPoisonsEveryCommand) {
  hinto::testing::FakeHost host;
  hinto::CommandTable table;
  hinto::discord::add_discord_commands(
      table, host.make_worker("discord"),
      std::make_shared<hinto::discord::DiscordRpc>(
          [](std::string&) -> std::unique_ptr<hinto::platform::IpcConnection> { throw std::bad_alloc(); }, 1));
  auto r = host.call(table, "rpc_init", {{"clientId", kClientId}});
  ASSERT_FALSE(r.ok());
  for (const char* cmd : {"rpc_init", "rpc_set", "rpc_clear"}) {
    Json args = {{"clientId", kClientId}};
    r = host.call(table, cmd, args);
    ASSERT_FALSE(r.ok()) << cmd;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << cmd;
  }
}

// The answer is 8 header bytes and 45 of JSON, 53 bytes at 400 ms each, or about 21 s. With a
// limit of 600 ms only the first byte or two arrive, so the limit must cover the whole answer and
// not restart with each read.
TEST_F(DiscordLink, APeerThatTricklesItsAnswerCannotHoldACallPastItsDeadline) {
  // Each byte arrives well within any per-read timeout; the whole answer would take ~20 s.
  FakeDiscord slow(dir_ / "discord-ipc-0", Reply::Trickle);
  // A separate link with a short limit, on its own table and worker; the fixture's `rpc_` keeps
  // its default.
  auto rpc = std::make_shared<hinto::discord::DiscordRpc>(hinto::platform::connect_discord_ipc, 1,
                                                          std::chrono::milliseconds(600));
  hinto::CommandTable table;
  hinto::discord::add_discord_commands(table, host_.make_worker("discord-short"), rpc);
  auto r = host_.call(table, "rpc_init", {{"clientId", kClientId}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no answer in time"), std::string::npos) << r.error();
  // Running out of time must not leave a half-made link behind.
  EXPECT_EQ(rpc->linked_client_id(), std::nullopt);
}

// A Discord socket that another user listens on: it must not get our presence, and its
// silence must not hold us; our own Discord on a later socket is used instead.
TEST_F(DiscordLink, SocketsOfOtherUsersAreSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int foreign = FakeDiscord::bind_listen(dir_ / "discord-ipc-0");
  ASSERT_EQ(::listen(foreign, 0), 0);
  int report[2];
  // `ready` tells the parent that the child is listening; `report` brings back how many bytes the
  // child received.
  int ready[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(ready), 0);
  // Forked before `ours` exists, so the child holds neither its socket nor its thread.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed first, since a process that has given up root may no longer change it.
  // The child leaves through _exit() so that it runs none of the test program's own cleanup.
  if (child == 0) {
    // listen() again as "nobody": the peer credentials a client sees are the listener's.
    if (setgid(65534) != 0 || setuid(65534) != 0 || ::listen(foreign, 4) != 0) _exit(2);
    (void)!write(ready[1], "r", 1);
    int fd = accept(foreign, nullptr, nullptr);
    long total = 0;
    char buf[256];
    // Counts until the client closes. A client that connects, sees the wrong user and leaves
    // without writing gives 0.
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) total += n;
    (void)!write(report[1], &total, sizeof total);
    _exit(0);
  }
  // With the parent's write ends closed, a child that dies early gives end of file on the pipes,
  // so the reads below fail the test instead of blocking.
  close(report[1]);
  close(ready[1]);
  // Until the child listens as "nobody", the socket still carries our own credentials.
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not listen as another user";
  close(ready[0]);
  FakeDiscord ours(dir_ / "discord-ipc-1");
  auto r = call("rpc_init", {{"clientId", kClientId}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ours.frames(1).size(), 1u);
  long received = -1;
  // Blocks until the child has seen its connection close, so the count is final.
  ASSERT_EQ(read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0) << "the other user's socket got our handshake";
  int status = 0;
  // Collects the child so that it does not remain as a zombie.
  waitpid(child, &status, 0);
  close(report[0]);
  close(foreign);
}
