// Hostile input, faults and load against the real service: nothing crashes or stalls it, the
// caps hold, nothing is lost across a crash or a stop, and sign-in resists guessing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "store/db.hpp"
#include "support.hpp"

using hinto::test::connectLoopback;
using hinto::test::onServer;
namespace store = hinto::store;
using hinto::test::events;
using hinto::test::FakeProvider;
using hinto::test::json;
using hinto::test::readUntil;
using hinto::test::Service;
using hinto::test::TempDir;

namespace {

// The smallest body that /chat accepts; tests add fields such as hud, image or conversationId to
// the result.
json question(const std::string& text) {
  return json{{"messages", {{{"role", "user"}, {"content", text}}}}, {"lang", "en"}};
}

// Sends raw bytes on a fresh connection and answers everything read until `end` or close.
std::string exchange(int port, const std::string& request, const std::string& end = "\r\n\r\n") {
  // A failed connection is returned as text, which equals no status line and so fails the caller's
  // comparison with a readable message.
  int fd = connectLoopback(port);
  if (fd < 0) return "connect failed";
  (void)!write(fd, request.data(), request.size());
  std::string in = readUntil(fd, end);
  close(fd);
  return in;
}

// Sends a question on a raw connection, so a test can read the stream while it stops the service.
int askOnSocket(int port, const std::string& token, const std::string& text) {
  int fd = connectLoopback(port);
  std::string body = question(text).dump();
  std::string req = "POST /chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  (void)!write(fd, req.data(), req.size());
  // The connection is left open and belongs to the caller, who reads the stream from it and must
  // close it.
  return fd;
}

// Without a line break find returns npos and the whole text comes back, so an empty response gives
// an empty line.
std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// A little valid JPEG header and payload, enough to stand for a screenshot.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, 'j') + std::string("\xFF\xD9", 2);

// Encodes the bytes as Base64 inside a data URL. The type is not checked against the bytes, so a
// test can pair any type with any content.
std::string dataUrl(const std::string& mime, const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four groups of six: "Man" becomes "TWFu". The casts matter
  // because a plain char may be signed, and a byte such as 0xFF would otherwise set all the higher
  // bits. Written as i + 2 < size, the condition cannot underflow for short input.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over fills two characters with 6 and 2 bits, and two '=' complete the group; two
  // bytes fill three characters and need one '='.
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return "data:" + mime + ";base64," + out;
}

}  // namespace

TEST(Hardening, HostileParsingNeverCrashesTheService) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // A chunked body whose trailer alone is larger than any header may be.
  std::string trailer = "X-Pad: " + std::string(70 * 1024, 't') + "\r\n";
  // The two chunks, 5 and 2 bytes long, join to the valid body {"a":1}, so the oversized trailer
  // is the only thing wrong with the request.
  std::string chunked = "POST /me/display-name HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + t +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n" + trailer + "\r\n";
  // A connection closed without an answer is accepted too; what counts is that the process is
  // still running afterwards.
  std::string reply = statusLine(exchange(s.port(), chunked));
  EXPECT_TRUE(reply == "HTTP/1.1 431 Request Header Fields Too Large" || reply.empty()) << reply;
  ASSERT_TRUE(s.running());

  // Deep nesting inside a field the contract defines as flat, in a body that is otherwise fine.
  const int depth = 200000;
  // Built as text, 200000 opening levels and as many closing braces, because dumping a json value
  // recurses once per level and could exhaust the test's own stack.
  std::string hud;
  for (int i = 0; i < depth; ++i) hud += "{\"a\":";
  hud += "1" + std::string(depth, '}');
  std::string body = R"({"messages":[{"role":"user","content":"hi"}],"lang":"en","hud":)" + hud + "}";
  auto deep = s.raw("POST", "/chat", body, {{"Authorization", "Bearer " + t}, {"Content-Type", "application/json"}});
  EXPECT_EQ(deep.status, 400) << deep.body;
  ASSERT_TRUE(s.running());

  // Flat means flat: a nested value or a huge reading is refused even when shallow.
  for (json h : {json{{"level", {{"a", 1}}}}, json{{"quest", json::array({"a"})}},
                 json{{"location", std::string(5000, 'x')}}}) {
    // The rest of the question is valid, so the 400 can come only from the hud.
    auto q = question("hi");
    q["hud"] = h;
    EXPECT_EQ(s.call("POST", "/chat", q, t).status, 400) << h.dump().substr(0, 80);
  }
  // The full allowance of 50 is left: a question refused for its body is not counted.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 50);
}

TEST(Hardening, BodyLimitsAndIdentityComeBeforeTheBody) {
  Service s({"--max-chat-body", "1048576"});
  std::string t = s.signup("ann@example.com");
  // Only the header is sent: the answer must come without waiting for the body.
  auto head = [&](const std::string& token, std::size_t length) {
    // An empty token leaves the Authorization header out entirely, which is a different case from
    // sending a wrong one.
    return "POST /chat HTTP/1.1\r\nHost: x\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // One byte over the cap of 1048576. The two requests after it announce 900000 bytes, below the
  // cap, so their 401 is owed to the missing or unknown session and not to the size.
  EXPECT_EQ(statusLine(exchange(s.port(), head(t, 1048577))), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(statusLine(exchange(s.port(), head("", 900000))), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(statusLine(exchange(s.port(), head("not-a-session", 900000))), "HTTP/1.1 401 Unauthorized");
  // A signed-in caller's large body is read and answered as usual.
  auto q = question("hi");
  q["image"] = dataUrl("image/jpeg", kJpeg);
  // Makes the body more than 200000 bytes long, still well below the cap, in a field that the
  // service lets pass.
  q["pad"] = std::string(200000, ' ');
  EXPECT_EQ(s.call("POST", "/chat", q, t).status, 200);
}

TEST(Hardening, ConnectionsArePerClientCapped) {
  Service s({"--max-connections-per-client", "4"});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The accept of each held connection is observable: each answers a request on it.
  for (int fd : held) {
    // Without "Connection: close" an HTTP/1.1 connection stays open after its answer, so each of
    // the four goes on holding its place.
    std::string req = "GET /games HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    EXPECT_EQ(statusLine(readUntil(fd, "\r\n")), "HTTP/1.1 200 OK");
  }
  // Reads on to the closing brace of the JSON body, so that all the headers, Retry-After among
  // them, are in the text.
  std::string over = exchange(s.port(), "GET /games HTTP/1.1\r\nHost: x\r\n\r\n", "}");
  EXPECT_EQ(statusLine(over), "HTTP/1.1 503 Service Unavailable") << over;
  EXPECT_NE(over.find("Retry-After: 1"), std::string::npos);
  close(held.back());
  held.pop_back();
  // Closing one connection must free one place. Each attempt asks for its connection to be closed,
  // so the attempts do not fill the places themselves.
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt)  // the close reaches the service asynchronously
    served = statusLine(exchange(s.port(), "GET /games HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) ==
             "HTTP/1.1 200 OK";
  EXPECT_TRUE(served);
  for (int fd : held) close(fd);
}

TEST(Hardening, BusyDatabaseAnswers503AndRecovers) {
  // Listed for the SQLite store only (service/CMakeLists.txt): a file lock held by another process.
  ASSERT_FALSE(onServer()) << "this test concerns the SQLite file";
  Service s;
  std::string t = s.signup("ann@example.com");
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open((s.dataDir() + "/hinto.db").c_str(), &outside), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once without changing anything. Readers can
  // continue, but no other connection can write until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto write = s.call("POST", "/me/display-name", json{{"displayName", "Annie"}}, t);
  EXPECT_EQ(write.status, 503) << write.body;
  EXPECT_FALSE(write.headers["retry-after"].empty());
  EXPECT_TRUE(write.data["error"].is_string());
  // Signing up has to write a new account, so it meets the same lock as the display name did.
  auto login = s.call("POST", "/auth/signup", json{{"email", "bob@example.com"}, {"password", "correct horse"},
                                                   {"displayName", "Bob"}});
  EXPECT_EQ(login.status, 503) << login.body;
  // Reads and routes without the database go on meanwhile.
  EXPECT_EQ(s.call("GET", "/games").status, 200);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).status, 200);
  sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outside);
  // The request that got 503 succeeds once the lock is gone, without a restart.
  EXPECT_EQ(s.call("POST", "/me/display-name", json{{"displayName", "Annie"}}, t).status, 200);
}

TEST(Hardening, WrongPasswordsBackOffPerAccountAndPerAddress) {
  Service s;
  s.signup("ann@example.com");
  s.signup("bob@example.com");
  // The accounts made by signup have the password "correct horse", which the calls below use as
  // the right one.
  auto login = [&](const std::string& email, const std::string& pw) {
    return s.call("POST", "/auth/login", json{{"email", email}, {"password", pw}});
  };
  // Five wrong guesses are still answered with 401; the sixth attempt is turned away with 429
  // although its password is right.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("ann@example.com", "wrong guess").status, 401) << i;
  auto locked = login("ann@example.com", "correct horse");
  EXPECT_EQ(locked.status, 429) << "even the right password waits once the account is backing off";
  EXPECT_FALSE(locked.headers["retry-after"].empty());
  EXPECT_TRUE(locked.data["error"].is_string());
  EXPECT_EQ(login("bob@example.com", "correct horse").status, 200) << "another account from the same address";
  // Guesses spread over many accounts from one address.
  int refused = 0;
  // Each name is tried only once, so no single account collects enough failures to back off; a 429
  // here must come from the count for the address. The test asks only that some are refused, not
  // from which attempt on.
  for (int i = 0; i < 30; ++i) {
    auto r = login("nobody" + std::to_string(i) + "@example.com", "wrong guess");
    if (r.status == 429) ++refused;
    else EXPECT_EQ(r.status, 401);
  }
  EXPECT_GT(refused, 0);
  // The same sign-in succeeded before the spread guesses. Once the address is backing off,
  // accounts that had no failures of their own wait as well.
  EXPECT_EQ(login("bob@example.com", "correct horse").status, 429);
}

TEST(Hardening, PasswordChangeEndsOtherSessionsAndIdleSessionsExpire) {
  Service s;
  std::string a = s.signup("ann@example.com");
  // A second session of the same account, to be ended by the password change made from the first.
  std::string b = s.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "correct horse"}})
                      .data.value("token", "");
  ASSERT_FALSE(b.empty());
  auto r = s.call("POST", "/auth/change-password",
                  json{{"currentPassword", "correct horse"}, {"newPassword", "battery staple"}}, a);
  ASSERT_EQ(r.status, 200) << r.body;
  // The session that made the change stays signed in, and only the other one is ended.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, a).status, 200);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, b).status, 401);

  // A session last used 31 days ago has expired under the default of 30.
  std::string old = "UPDATE sessions SET last_used_at=last_used_at-" + std::to_string(31LL * 24 * 3600 * 1000);
  // Moves the last use of every session back by 31 days, which is 2678400000 ms. That is more than
  // a 32-bit int holds, hence the 31LL. Session a was accepted just before, so its age alone
  // explains the 401 that follows.
  store::Db(s.database()).exec(old);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, a).status, 401);
}

TEST(Hardening, WeakHashingWarnsAtStart) {
  TempDir dir;
  // The shell runs the service in the background and prints its process id, which popen does not
  // give. popen reads only standard output, so 2>&1 is needed to catch a warning on standard
  // error.
  std::string cmd = std::string(HINTO_SERVICE_BIN) + " --listen 127.0.0.1:0 --data-dir " + dir.path +
                    " --password-hash min 2>&1 & echo pid $!";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (out.find("listening on") == std::string::npos && fgets(buf, sizeof buf, p)) out += buf;
  auto pid = std::atoi(out.c_str() + out.find("pid ") + 4);
  // Stopped before the rest is read: the pipe ends only when the service, which holds its writing
  // side, has exited. Reading first would block.
  kill(pid, SIGTERM);
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  EXPECT_NE(out.find("WARNING: --password-hash min"), std::string::npos) << out;
}

TEST(Hardening, CrashMidAnswerIsMarkedInterruptedAndRefunded) {
  FakeProvider model(FakeProvider::Mode::Hang);
  // Declared outside the inner block so that the data outlives the first service and the second
  // one can start from it.
  TempDir dir;
  std::string convId, t;
  {
    Service s({"--llm-url", model.baseUrl()}, {}, dir.path);
    t = s.signup("ann@example.com");
    int fd = askOnSocket(s.port(), t, "Where is the key?");
    readUntil(fd, "fork");  // the model has said all it will say and stays silent
    // The question is charged when it is asked, not when its answer is complete: 49 of 50 are left
    // while the model hangs.
    EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 49);
    convId = s.call("GET", "/conversations/latest", std::nullopt, t).data["conversation"]["id"];
    // The socket is closed only after the kill; otherwise the service could notice the departed
    // client and end the answer in the ordinary way.
    s.kill();
    close(fd);
  }
  // A new start on the same data has to settle what the crash left behind. The unfinished answer
  // is kept as the second message and marked, the question carries no mark, and the count goes
  // from 49 back to 50.
  Service again({}, {}, dir.path);
  auto conv = again.call("GET", "/conversations/" + convId, std::nullopt, t);
  ASSERT_EQ(conv.status, 200) << conv.body;
  auto& msgs = conv.data["messages"];
  ASSERT_EQ(msgs.size(), 2u) << conv.body;
  EXPECT_EQ(msgs[1]["role"], "assistant");
  EXPECT_EQ(msgs[1]["interrupted"], true);
  EXPECT_FALSE(msgs[0].contains("interrupted"));
  EXPECT_EQ(again.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 50) << "the question is returned";
}

TEST(Hardening, SigtermEndsRunningAnswersWithAnErrorEvent) {
  FakeProvider model(FakeProvider::Mode::Hang);
  TempDir dir;
  std::string t;
  {
    // One second of grace, since the hanging model would never finish by itself.
    Service s({"--llm-url", model.baseUrl(), "--shutdown-grace", "1"}, {}, dir.path);
    t = s.signup("ann@example.com");
    int fd = askOnSocket(s.port(), t, "Where is the key?");
    std::string stream = readUntil(fd, "left ");
    int status = 0;
    // Runs on another thread because terminate waits for the process to exit, while this thread
    // must go on reading what the service still sends.
    auto stopped = std::async(std::launch::async, [&] { return s.terminate(); });
    // A chunk of size 0 followed by an empty line ends a chunked body, so reading up to it shows
    // that the stream was closed properly and not cut.
    stream += readUntil(fd, "\r\n0\r\n\r\n");
    status = stopped.get();
    close(fd);
    auto evs = events(stream);
    ASSERT_FALSE(evs.empty()) << stream;
    EXPECT_EQ(evs.back().value("type", ""), "error") << stream;
    EXPECT_NE(stream.find("\r\n0\r\n\r\n"), std::string::npos) << "the chunked body is ended properly";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Service again({}, {}, dir.path);
  EXPECT_EQ(again.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 50);
  // Unlike after a crash, only the question remains: one message here, where the killed service
  // left two.
  auto latest = again.call("GET", "/conversations/latest", std::nullopt, t);
  EXPECT_EQ(latest.data["messages"].size(), 1u) << "no half answer is kept: " << latest.body;
}

TEST(Hardening, AskingWhileTheConversationIsDeletedNeverCutsSilently) {
  // With 0 there is no daily limit. The 40 rounds ask up to 80 questions, more than the default of
  // 50.
  Service s({"--daily-questions", "0"});
  std::string t = s.signup("ann@example.com");
  // Which request wins depends on timing, so the race is run many times to meet different orders.
  for (int round = 0; round < 40; ++round) {
    auto first = s.call("POST", "/chat", question("first"), t);
    ASSERT_EQ(first.status, 200);
    std::string id = events(first.body).front().value("conversationId", "");
    ASSERT_FALSE(id.empty());
    auto q = question("second");
    q["conversationId"] = id;
    // Sent from another thread so that the deletion can arrive before, during or after the answer.
    // The lambda refers to q and t, which stay alive because get is called within the same round.
    auto ask = std::async(std::launch::async, [&] { return s.call("POST", "/chat", q, t); });
    auto del = s.call("DELETE", "/conversations/" + id, std::nullopt, t);
    auto r = ask.get();
    EXPECT_EQ(del.status, 200);
    // The deletion came first and the question was refused outright, which is a clear answer to
    // the client.
    if (r.status == 404) continue;
    ASSERT_EQ(r.status, 200) << r.body;
    auto evs = events(r.body);
    ASSERT_FALSE(evs.empty()) << r.body;
    // Once a stream has begun with 200, its last event must tell the client how it ended: the
    // [DONE] mark or an error.
    bool ended = evs.back().value("raw", "") == "[DONE]" || evs.back().value("type", "") == "error";
    EXPECT_TRUE(ended) << r.body;
  }
  EXPECT_TRUE(s.running());
}

TEST(Hardening, ScreenshotsAreStoredApartCappedAndServedToTheirOwner) {
  // The cap of 2048 bytes lets the 306 bytes of kJpeg through and stops the 3000 bytes used below.
  Service s({"--max-image", "2048"});
  std::string t = s.signup("ann@example.com");
  std::string other = s.signup("bob@example.com");
  auto q = question("What is this?");
  q["image"] = dataUrl("image/jpeg", kJpeg);
  auto r = s.call("POST", "/chat", q, t);
  ASSERT_EQ(r.status, 200) << r.body;
  auto conv = s.call("GET", "/conversations/latest", std::nullopt, t);
  auto& user = conv.data["messages"][0];
  EXPECT_FALSE(user.contains("imageData")) << "the conversation read carries no image bytes";
  std::string url = user.value("imageUrl", "");
  ASSERT_FALSE(url.empty()) << conv.body;
  auto img = s.call("GET", url, std::nullopt, t);
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.headers["content-type"], "image/jpeg");
  EXPECT_EQ(img.body, kJpeg);
  // Another account gets the same 404 as for a picture that does not exist, so the answer does not
  // reveal that it does. Without a session the answer is 401.
  EXPECT_EQ(s.call("GET", url, std::nullopt, other).status, 404);
  EXPECT_EQ(s.call("GET", url).status, 401);

  struct Case {
    const char* what;
    std::string image;
    long status;
  } cases[] = {
      {"over the cap", dataUrl("image/jpeg", std::string(3000, 'x')), 413},
      {"not a picture type", dataUrl("image/svg+xml", "<svg/>"), 400},
      {"not Base64", "data:image/png;base64,@@@@", 400},
  };
  // The question stays the same and only its image is replaced, so each status is owed to the
  // picture.
  for (auto& c : cases) {
    q["image"] = c.image;
    EXPECT_EQ(s.call("POST", "/chat", q, t).status, c.status) << c.what;
  }
  // Only the first question was charged; the three with a refused picture cost nothing.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 49);
}

namespace {
// Adds up the user and system CPU time that a process has used so far, so the difference of two
// calls gives its use in between.
double cpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses, which may itself hold spaces or
  // parentheses. Splitting therefore starts after the last ')' and the space behind it, where
  // field 3 begins.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 30 and 20
  // ticks come to 0.5 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}
}  // namespace

TEST(Hardening, OutOfDescriptorsPausesAcceptsInsteadOfSpinning) {
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 64;  // inherited by the service only; the test's own limit is put back at once
  setrlimit(RLIMIT_NOFILE, &low);
  std::unique_ptr<Service> s;
  // Starting the service may throw; the limit must be restored then too, or the tests that follow
  // in this process would run with 64 descriptors.
  try {
    s = std::make_unique<Service>();
  } catch (...) {
    setrlimit(RLIMIT_NOFILE, &old);
    throw;
  }
  setrlimit(RLIMIT_NOFILE, &old);
  std::vector<int> held;
  // 100 connections are more than 64 descriptors can serve. The kernel still completes those the
  // service has not accepted, so the listening socket stays ready, and a loop that retried accept
  // at once would never rest.
  for (int i = 0; i < 100; ++i)
    if (int fd = connectLoopback(s->port()); fd >= 0) held.push_back(fd);
  // A measurement window, not a wait: a spinning accept loop burns the whole of it.
  double before = cpuSeconds(s->pid());
  // With no descriptors to watch, poll simply sleeps for 1000 ms.
  poll(nullptr, 0, 1000);
  double used = cpuSeconds(s->pid()) - before;
  // A spinning thread would use about 1.0, so half a second leaves room for ordinary work on a
  // slow machine.
  EXPECT_LT(used, 0.5) << "CPU seconds used in one idle second";
  for (int fd : held) close(fd);
  bool served = false;
  // Closing the connections frees descriptors only when the service notices it, so the request is
  // retried until it is served.
  for (int attempt = 0; attempt < 300 && !served; ++attempt) served = s->call("GET", "/games").status == 200;
  EXPECT_TRUE(served);
}
