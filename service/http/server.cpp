// The listener: accepting within the caps, shutting down with a grace period, and the request
// parser the fuzz target drives. Connections are served by http/session.cpp. The network threads
// only parse and route; handlers (and every database look-up) run on a worker pool, and each
// streamed response gets its own owned thread so a slow answer model never blocks other requests.
#include "http/server.hpp"

#include <sys/socket.h>

#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "http/server_impl.hpp"
#include "http/session.hpp"
#include "http/url.hpp"

namespace hinto::http {

namespace {

// After the grace period, streams that did not end get this long to send their closing event.
constexpr auto kCutDrain = std::chrono::seconds(3);

// Turns away a connection over the caps with a short answer instead of a silent close.
void refuseConnection(tcp::socket s) {
  auto sock = std::make_shared<tcp::socket>(std::move(s));
  auto text = std::make_shared<std::string>(jsonError(503, "Too many connections, try again.", true));
  net::async_write(*sock, net::buffer(*text), [sock, text](beast::error_code, std::size_t) {
    beast::error_code ignore;
    sock->shutdown(tcp::socket::shutdown_both, ignore);
  });
}

bool outOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
    if (stopping || !acceptor.is_open()) return;
    if (outOfDescriptors(ec)) {
      // Accepting again at once would fail again at once: pause instead of spinning.
      static std::atomic<bool> told{false};
      if (!told.exchange(true)) std::cerr << "hinto-service: out of file descriptors, pausing accepts\n";
      acceptPause.expires_after(std::chrono::milliseconds(100));
      acceptPause.async_wait([this](beast::error_code e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    if (!ec) {
      beast::error_code ignore;
      s.set_option(tcp::no_delay(true), ignore);
      auto remote = s.remote_endpoint(ignore);
      std::string peer = ignore ? std::string("?") : remote.address().to_string();
      if (auto ticket = ConnectionTicket::take(limits, opt, peer))
        startSession(std::move(s), *this, std::move(ticket));
      else
        refuseConnection(std::move(s));
    }
    accept();
  });
}

void Server::Impl::shutdownNow() {
  if (stopping.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  signals.cancel(ec);
  acceptPause.cancel();
  stopAt = std::chrono::steady_clock::now() + opt.shutdownGrace;
  drain();
}

// Waits for running work to end: up to the grace period, then cuts streams (they send their
// closing event), then stops the loop.
void Server::Impl::drain() {
  auto now = std::chrono::steady_clock::now();
  if (busy == 0 || now >= stopAt + kCutDrain) {
    std::lock_guard lk(streamsMu);
    cutStreams = true;
    // A stream still writing to a client that does not read is cut off here.
    for (int fd : streamSockets) ::shutdown(fd, SHUT_RDWR);
    ioc.stop();
    return;
  }
  if (now >= stopAt) cutStreams = true;
  shutdownTimer.expires_after(std::chrono::milliseconds(20));
  shutdownTimer.async_wait([this](beast::error_code) { drain(); });
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

bool Server::listen(std::string& error) {
  beast::error_code ec;
  auto addr = net::ip::make_address(impl_->opt.host, ec);
  if (ec) {
    error = "invalid listen address: " + impl_->opt.host;
    return false;
  }
  tcp::endpoint ep{addr, impl_->opt.port};
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(1024, ec);
  if (ec) {
    error = "cannot listen on " + impl_->opt.host + ":" + std::to_string(impl_->opt.port) + ": " + ec.message();
    return false;
  }
  impl_->boundPort = a.local_endpoint().port();
  return true;
}

uint16_t Server::port() const { return impl_->boundPort; }

namespace {
// Nothing thrown by a handler on the loop may end the process.
void runLoop(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: network loop: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "hinto-service: network loop: unknown failure\n";
    }
  }
}
}  // namespace

void Server::run() {
  auto* impl = impl_.get();
  impl->signals.async_wait([impl](beast::error_code ec, int) {
    if (!ec) impl->shutdownNow();
  });
  impl->accept();
  std::vector<std::thread> extra;
  for (int i = 1; i < impl->opt.ioThreads; ++i) extra.emplace_back([impl] { runLoop(impl->ioc); });
  runLoop(impl->ioc);
  for (auto& t : extra) t.join();
  impl->workers.join();
  impl->streamRunners.stopAndJoin();
}

int parseRequest(std::string_view raw, Request& out, const std::function<std::size_t(const std::string&)>& bodyLimit) {
  bhttp::request_parser<bhttp::string_body> p;
  p.header_limit(kHeaderLimit);
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  p.eager(false);
  beast::error_code ec;
  std::size_t used = 0;
  bool limited = false;
  while (!p.is_done()) {
    std::string_view rest = raw.substr(used);
    if (rest.empty()) return 400;  // the client stopped mid-request
    std::size_t n = p.put(net::buffer(rest.data(), std::min(rest.size(), kReadBufferLimit)), ec);
    used += n;
    if (ec == bhttp::error::need_more) {
      // No progress: the input ended mid-request, or (as the connection's bounded buffer would
      // find) too much is pending unparsed.
      if (n == 0) return rest.size() >= kReadBufferLimit ? 431 : 400;
      ec = {};
    }
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    if (ec) return 400;
    if (p.is_header_done() && !limited) {
      limited = true;
      if (websocket::is_upgrade(p.get())) return 101;
      std::string target(p.get().target());
      std::string path = urlDecode(std::string_view(target).substr(0, target.find('?')), false);
      std::size_t limit = bodyLimit(path);
      if (p.content_length() && *p.content_length() > limit) return 413;
      p.body_limit(limit);
      p.eager(true);
    }
  }
  auto msg = p.release();
  out = toRequest(msg.base());
  out.body = std::move(msg.body());
  return 0;
}

void Server::stop() {
  auto* impl = impl_.get();
  net::post(impl->ioc, [impl] { impl->shutdownNow(); });
}

}  // namespace hinto::http
