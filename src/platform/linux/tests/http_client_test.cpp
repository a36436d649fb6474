// The HTTP client against loopback servers: a plain one that answers, stalls or redirects as each
// path says, and a TLS one whose certificate no authority signed.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

using namespace std::chrono_literals;
using hinto::platform::HttpRequest;

namespace {

// One connection at a time; a path not in the table is left unanswered until the server stops.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(stop_) != 0)
      throw std::runtime_error("no loopback server");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int c : open_) close(c);
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  std::string url(const std::string& path) const { return url_ + path; }
  // Each request's head, in order (read on the server thread, looked at once the client is done).
  const std::vector<std::string>& heads() const { return heads_; }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      open_.push_back(c);
      // Several requests may come on one kept-alive connection.
      for (std::string head; read_head(c, head); head.clear()) {
        heads_.push_back(head);
        std::string path = head.substr(4, head.find(' ', 4) - 4);
        auto it = answers_.find(path);
        if (it == answers_.end()) break;
        (void)!write(c, it->second.data(), it->second.size());
      }
    }
  }
  bool read_head(int c, std::string& head) {
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) || read(c, &ch, 1) != 1) return false;
      head += ch;
    }
    return true;
  }

  std::map<std::string, std::string> answers_;
  int fd_ = -1, stop_[2] = {-1, -1};
  std::string url_;
  std::vector<int> open_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

HttpRequest to(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

}  // namespace

TEST(HttpClient, LimitsRedirectsAndRefusals) {
  LoopbackServer server({
      {"/file", answer("200 OK", "", "hello")},
      {"/moved", answer("302 Found", "Location: /file\r\n", "see /file")},
      {"/to-ftp", answer("302 Found", "Location: ftp://127.0.0.1/file\r\n", "")},
      {"/loop", answer("302 Found", "Location: /loop\r\n", "")},
      // Bytes the client must hand over as sent, not decode.
      {"/gzip", answer("200 OK", "Content-Encoding: gzip\r\n", "not gzip")},
      // Promises 100 bytes, sends 4, then goes quiet.
      {"/stall", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfour"},
  });
  struct Case {
    const char* what;
    HttpRequest request;
    std::size_t max_body;
    int status;
    std::string body, error;
  };
  auto get = [&](const char* path, bool follow = false) {
    HttpRequest r = to(server.url(path));
    r.accept = "application/json";
    r.total_limit = 10s;
    r.follow_redirects = follow;
    return r;
  };
  HttpRequest hang = get("/never");
  hang.total_limit = 300ms;
  HttpRequest stall = get("/stall");
  stall.silence_limit = 1s;
  const Case cases[] = {
      {"plain answer", get("/file"), 1024, 200, "hello", ""},
      {"a redirect is the answer when not followed", get("/moved"), 1024, 302, "see /file", ""},
      {"a followed redirect", get("/moved", true), 1024, 200, "hello", ""},
      {"redirect to another scheme", get("/to-ftp", true), 1024, 0, "", "refused a redirect: only http and https URLs"},
      {"endless redirects", get("/loop", true), 1024, 0, "", "too many redirects"},
      {"not an http URL", to("file:///etc/passwd"), 1024, 0, "", "only http and https URLs"},
      {"content encoding untouched", get("/gzip"), 1024, 200, "not gzip", ""},
      {"body over the cap", get("/file"), 3, 200, "", "the answer is larger than 3 bytes"},
      {"server never answers", hang, 1024, 0, "", "no complete answer within 300 ms"},
      {"server goes quiet", stall, 1024, 200, "four", "no data for 1 s"},
  };
  for (const auto& c : cases) {
    auto a = hinto::platform::http_get(c.request, c.max_body);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    if (c.error.empty()) EXPECT_EQ(a.error, "") << c.what;
    else EXPECT_EQ(a.error.substr(0, c.error.size()), c.error) << c.what << ": " << a.error;
  }
  // The Accept header went out; no encoding was asked for.
  ASSERT_FALSE(server.heads().empty());
  EXPECT_NE(server.heads().front().find("\r\nAccept: application/json\r\n"), std::string::npos) << server.heads().front();
  EXPECT_EQ(server.heads().front().find("Accept-Encoding"), std::string::npos) << server.heads().front();
}

TEST(HttpClient, StreamsPiecesWithLengthAndStopsWhenAsked) {
  std::string big(300 * 1024, 'x');
  LoopbackServer server({{"/big", answer("200 OK", "", big)}});
  std::size_t got = 0, pieces = 0;
  auto all = hinto::platform::http_get_streamed(to(server.url("/big")), [&](const auto& head, auto piece) {
    EXPECT_EQ(head.content_length, big.size());
    got += piece.size();
    ++pieces;
    return true;
  });
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.head.status, 200);
  EXPECT_EQ(got, big.size());
  EXPECT_GT(pieces, 1u) << "handed over piece by piece";

  pieces = 0;
  auto stopped = hinto::platform::http_get_streamed(to(server.url("/big")), [&](const auto&, auto) { return ++pieces < 2; });
  EXPECT_EQ(stopped.error, "stopped by the receiver");
  EXPECT_EQ(pieces, 2u);
}

// A certificate signed by itself, for 127.0.0.1 (a test fixture, trusted by nobody).
constexpr const char* kSelfSigned = R"(-----BEGIN CERTIFICATE-----
MIIBgDCCASWgAwIBAgIUWYj5XlDBygJuOFg/N6P3OIL3LxUwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzA3NDM0OFoYDzIxMjYxMTIz
MDc0MzQ4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQijF1cedVzyangqGIU8hZKqJ8EAUgy6r5lJyc4L9ju40qUFpk7wVUc
izvvS7VIbp9z+MXij76Slb+qgyEgx+f3o1MwUTAdBgNVHQ4EFgQUqCavTvrTp+KZ
ny/wswbP2rY/8WAwHwYDVR0jBBgwFoAUqCavTvrTp+KZny/wswbP2rY/8WAwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAvOg9ddJioYEESdlxwBTi
5mWy7rQ7TCgHhS8OmP1TIegCIQCCVB6i/mB204yoGR91F5fDAGnWI6Bq/rmFuVjW
8zknHw==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgXJMvEe+Hl1lMnxTu
RZJhTcvZURNaaJkAAIFoymeCIDWhRANCAAQijF1cedVzyangqGIU8hZKqJ8EAUgy
6r5lJyc4L9ju40qUFpk7wVUcizvvS7VIbp9z+MXij76Slb+qgyEgx+f3
-----END PRIVATE KEY-----
)";

TEST(HttpClient, HttpsChecksTheCertificate) {
  GError* e = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_pem(kSelfSigned, -1, &e);
  ASSERT_TRUE(cert) << e->message;
  GSocketListener* listener = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  ASSERT_TRUE(g_socket_listener_add_address(listener, any, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr));
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  std::thread server([&] {
    GSocketConnection* c = g_socket_listener_accept(listener, nullptr, nullptr, nullptr);
    if (!c) return;
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(c), cert, nullptr);
    if (tls) g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr);  // the client walks away
    if (tls) g_object_unref(tls);
    g_object_unref(c);
  });
  auto a = hinto::platform::http_get(to("https://127.0.0.1:" + std::to_string(port) + "/"), 1024);
  server.join();
  EXPECT_EQ(a.status, 0);
  EXPECT_NE(a.error.find("TLS certificate"), std::string::npos) << a.error;
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(listener);
  g_object_unref(cert);
}
