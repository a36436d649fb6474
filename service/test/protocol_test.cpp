// HTTP conventions of the real service: CORS everywhere, JSON 4xx for anything malformed,
// body limits, keep-alive, update manifest, legal pages, clean shutdown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

using hinto::test::connectLoopback;
using hinto::test::json;
using hinto::test::readUntil;
using hinto::test::Service;

TEST(Protocol, CorsOnEveryAnswerAndPreflight) {
  Service s;
  // The preflight carries no token, as browsers send it without credentials, so it must be
  // answered before any login check.
  auto pre = s.raw("OPTIONS", "/chat", "", {{"Origin", "hinto://app"}, {"Access-Control-Request-Method", "POST"},
                                            {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
  EXPECT_NE(pre.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
  // PATCH and DELETE are not among the methods a browser sends across origins without permission,
  // so leaving them out would block renaming and deleting from the app.
  EXPECT_NE(pre.headers["access-control-allow-methods"].find("PATCH"), std::string::npos);
  EXPECT_NE(pre.headers["access-control-allow-methods"].find("DELETE"), std::string::npos);
  // The paths are mixed so that error answers are covered too, such as an unknown path and a login
  // without a body. Without the header, a browser would hide the error text from the app.
  for (auto [method, path] : {std::pair{"GET", "/games"}, {"GET", "/me"}, {"GET", "/nowhere"}, {"POST", "/auth/login"}}) {
    auto r = s.call(method, path, std::nullopt, "", {{"Origin", "hinto://app"}});
    EXPECT_EQ(r.headers["access-control-allow-origin"], "*") << method << " " << path << " " << r.status;
  }
}

TEST(Protocol, MalformedRequestsGetJson4xxAndTheServerLives) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // The table runs with a valid token, so requests get past the login check and reach the path and
  // body checks that are tested.
  std::map<std::string, std::string> auth{{"Authorization", "Bearer " + t}, {"Content-Type", "application/json"}};
  // The rows cover routing, JSON syntax, JSON types, encoding and size. The nesting row opens 5000
  // brackets and closes them again, so its syntax is valid and its depth is what gets refused; the
  // oversized row carries 70 * 1024 = 71680 letters.
  struct Case {
    const char* what;
    std::string method, path, body;
    long status;
  } cases[] = {
      {"unknown path", "GET", "/no/such/thing", "", 404},
      {"wrong method", "PUT", "/me", "", 405},
      {"broken JSON", "POST", "/me/display-name", "{\"displayName\":", 400},
      {"JSON string body", "POST", "/me/privacy", "\"hidePresence\"", 400},
      {"null member", "POST", "/me/display-name", "{\"displayName\":null}", 400},
      {"invalid UTF-8", "POST", "/me/display-name", "{\"displayName\":\"\xff\xfe\"}", 400},
      {"deep nesting", "POST", "/me/persona", std::string(5000, '[') + std::string(5000, ']'), 400},
      {"oversized body", "POST", "/me/display-name", "{\"displayName\":\"" + std::string(70 * 1024, 'x') + "\"}", 413},
      {"encoded slash in id", "GET", "/conversations/..%2F..%2Fme", "", 404},
      {"bearer of garbage", "GET", "/conversations", "", 200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.raw(c.method, c.path, c.body, auth);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Failures must still be JSON with a text in "error", so a client can read them all the same
    // way.
    if (c.status >= 400) {
      EXPECT_TRUE(r.data.is_object() && r.data["error"].is_string()) << r.body;
    }
  }
  // A token of 5000 characters still fits the header limit and fails as a login, while the header
  // of 20000 below is refused with 431 for its size, before the missing login matters.
  EXPECT_EQ(s.raw("GET", "/me", "", {{"Authorization", "Bearer " + std::string(5000, 'a')}}).status, 401);
  EXPECT_EQ(s.raw("GET", "/me", "", {{"Authorization", "Basic abc"}}).status, 401);
  EXPECT_EQ(s.raw("GET", "/me", "", {{"X-Huge", std::string(20000, 'h')}}).status, 431);
  // A live process is not enough, so the next request also shows that the session from the start
  // still works.
  EXPECT_TRUE(s.running());
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).status, 200);
}

TEST(Protocol, UpdateManifestAndLegalPages) {
  Service s;
  // Before a manifest exists the answer is an empty 204, not a 404.
  auto none = s.call("GET", "/updates/latest.json");
  EXPECT_EQ(none.status, 204);
  EXPECT_TRUE(none.body.empty());

  json manifest{{"version", "1.2.0"}, {"notes", "Faster answers"}, {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", "https://example.invalid/Hinto.AppImage"}, {"signature", "c2ln"}}}}}};
  std::filesystem::create_directories(s.dataDir() + "/updates");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next request. The service is already running and has to pick it up without a restart.
  std::ofstream(s.dataDir() + "/updates/latest.json") << manifest.dump();
  auto r = s.call("GET", "/updates/latest.json");
  EXPECT_EQ(r.status, 200);
  // Parsed values are compared, so spacing and key order in the file do not matter.
  EXPECT_EQ(r.data, manifest);
  EXPECT_EQ(r.headers["content-type"], "application/json");

  for (auto [path, heading] : {std::pair{"/legal/privacy", "Privacy Policy"}, {"/legal/terms", "Terms of Service"}}) {
    auto p = s.call("GET", path);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(p.body.find(std::string("<h1>") + heading + "</h1>"), std::string::npos);
  }
}

namespace {
// Sends a raw request and answers the status line of the reply.
std::string statusLine(int port, const std::string& request) {
  int fd = connectLoopback(port);
  if (fd < 0) return "connect failed";
  (void)!write(fd, request.data(), request.size());
  std::string in = readUntil(fd, "\r\n");
  close(fd);
  return in.substr(0, in.find("\r\n"));
}
}  // namespace

TEST(Protocol, WebSocketUpgradeNeedsAValidToken) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // The handshake headers are the same in each call, so the target alone decides the outcome.
  auto upgrade = [&](const std::string& target) {
    return statusLine(s.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nOrigin: hinto://app\r\n\r\n");
  };
  // The token travels in the query because the browser's WebSocket API cannot set an Authorization
  // header.
  EXPECT_EQ(upgrade("/ws?token=" + t), "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(upgrade("/ws?token=wrong"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(upgrade("/ws"), "HTTP/1.1 401 Unauthorized");
  // A valid token does not help on another path: the answer is 404, not 401.
  EXPECT_EQ(upgrade("/elsewhere?token=" + t), "HTTP/1.1 404 Not Found");
}

TEST(Protocol, CommandLine) {
  // Error output is merged into the text read here, so usage errors can be checked. The result is
  // a wait status from pclose, which callers unpack with WEXITSTATUS.
  auto run = [](const std::string& args, std::string& out) {
    FILE* p = popen((std::string(HINTO_SERVICE_BIN) + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p);
  };
  std::string help;
  int status = run("--help", help);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* flag : {"--listen", "--data-dir", "--daily-questions", "--fair-use-daily", "--llm-url", "--llm-model"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
  // One value has no port, one has a port above 65535, one is negative and one flag is unknown.
  // Each must end with exit code 2, so the service never starts with a setting it did not
  // understand.
  for (const char* bad : {"--listen nowhere", "--listen 127.0.0.1:99999", "--daily-questions -1", "--frobnicate 1"}) {
    std::string out;
    EXPECT_EQ(WEXITSTATUS(run(bad, out)), 2) << bad;
    EXPECT_NE(out.find("hinto-service: "), std::string::npos) << out;
  }
}

TEST(Protocol, KeepAliveAcrossAStreamedAnswer) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // A raw socket makes sure that both requests share one connection.
  int fd = connectLoopback(s.port());
  ASSERT_GE(fd, 0);
  std::string body = json{{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"lang", "en"}}.dump();
  std::string chat = "POST /chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + t +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body;
  (void)!write(fd, chat.data(), chat.size());
  // The zero-length chunk ends a chunked body. Reading up to it leaves nothing of the first answer
  // to be mistaken for the start of the second.
  std::string first = readUntil(fd, "\r\n0\r\n\r\n");
  // With position 0, rfind can match only at the start, so this is a "starts with" check.
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK", 0), 0u) << first;
  EXPECT_NE(first.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(first.find("data: [DONE]"), std::string::npos);
  std::string games = "GET /games HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!write(fd, games.data(), games.size());
  std::string second = readUntil(fd, "]}");
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK", 0), 0u) << "the same connection serves the next request";
  EXPECT_NE(second.find("\"games\""), std::string::npos);
  close(fd);
}

TEST(Protocol, StopsCleanlyOnSigterm) {
  Service s;
  // The signup gives the service something to store before it is told to stop.
  s.signup("ann@example.com");
  int status = s.terminate();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
