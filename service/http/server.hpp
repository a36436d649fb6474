#pragma once
// HTTP/1.1 server (keep-alive, chunked streaming, WebSocket upgrade). The only interface to the
// Boost.Beast translation units of http/.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/message.hpp"
#include "http/url.hpp"

namespace hinto::realtime {
class SocketHandler;
}

namespace hinto::http {

// Who opens a WebSocket: the user (empty: refused) and the key of the session it signed in with.
struct SocketOwner {
  std::string user, session;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8787;
  int ioThreads = 2;
  int workerThreads = 8;
  int maxStreams = 1000;  // concurrent streamed responses
  // Caps on what clients can hold at once, overall and per client address.
  std::size_t maxConnections = 4096;
  std::size_t maxConnectionsPerPeer = 256;
  std::size_t maxBodyBytesInFlight = 256u << 20;
  std::size_t maxBodyBytesPerPeer = 64u << 20;
  // How long a request's head may take to arrive, counted from the connection's start or from
  // its first byte on a kept-alive connection (which may wait idle for the next request longer).
  std::chrono::milliseconds headTimeout{10000};
  // On SIGTERM running requests and streams get this long to finish before streams are cut.
  std::chrono::milliseconds shutdownGrace{10000};
  std::function<std::size_t(const std::string& path)> bodyLimit;
  // Asked on a worker before a body larger than smallBody is read: false answers 401 at once.
  std::function<bool(const Request&)> authorizeBody;
  std::size_t smallBody = 64 * 1024;
  // Upgrades to WebSocket go here when set: answers the owner of a valid token, or an empty user.
  // Runs on a worker thread.
  std::function<SocketOwner(const Request&)> authorizeUpgrade;
  realtime::SocketHandler* sockets = nullptr;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; answers the bound port (useful with port 0), or an error text.
  bool listen(std::string& error);
  uint16_t port() const;
  // Serves until stop() or SIGINT/SIGTERM; then lets running streams end and returns.
  void run();
  void stop();

  struct Impl;  // defined in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

// Parses one request from raw bytes with the server's own limits, for the fuzz target: answers 0
// when a whole request was read into out, else the status the server would answer.
int parseRequest(std::string_view raw, Request& out, const std::function<std::size_t(const std::string&)>& bodyLimit);

}  // namespace hinto::http
