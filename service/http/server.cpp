// The one translation unit that sees Boost.Beast/Asio: connections, parsing, body limits,
// CORS, chunked streaming and the WebSocket upgrade. Handlers run on a worker pool; each
// streamed response gets its own thread so a slow answer model never blocks other requests.
#include "http/server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <thread>

#include "realtime/fanout.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace hinto::http {

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(75);

template <class Res>
void addCors(Res& res) {
  res.set("Access-Control-Allow-Origin", "*");
  res.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
  res.set("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set("Access-Control-Max-Age", "600");
}

std::string errorBody(std::string_view message) {
  // Only fixed ASCII texts reach here, so no escaping is needed.
  return std::string("{\"error\":\"") + std::string(message) + "\"}";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string urlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = urlDecode(part.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::string{} : urlDecode(part.substr(eq + 1), true);
    out[key] = value;
  }
  return out;
}

struct Server::Impl {
  ServerOptions opt;
  Handler handler;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc, SIGINT, SIGTERM};
  net::thread_pool workers;
  std::atomic<bool> stopping{false};
  std::mutex streamsMu;
  std::condition_variable streamsCv;
  int activeStreams = 0;
  std::set<int> streamSockets;
  uint16_t boundPort = 0;

  Impl(ServerOptions o, Handler h)
      : opt(std::move(o)), handler(std::move(h)), workers(std::max(1, opt.workerThreads)) {}

  void accept();
  void shutdownNow();
};

namespace {

Request toRequest(const bhttp::request_header<>& h) {
  Request r;
  r.method = std::string(h.method_string());
  std::string_view target(h.target().data(), h.target().size());
  auto qpos = target.find('?');
  r.path = urlDecode(target.substr(0, qpos), false);
  if (qpos != std::string_view::npos) r.query = parseQuery(target.substr(qpos + 1));
  for (const auto& f : h) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  return r;
}

// Incoming frames pass a token bucket: a socket may burst kWsBurst messages and then send
// kWsRate per second; what goes beyond is dropped, and a socket that keeps flooding is closed. A
// reader too slow for what is sent to it is closed instead of growing its queue without end.
constexpr double kWsRate = 50.0;
constexpr double kWsBurst = 100.0;
constexpr int kWsDropsBeforeClose = 200;
constexpr std::size_t kWsMaxQueuedBytes = 4 * 1024 * 1024;

class WsSession : public realtime::Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& s, realtime::SocketHandler& handler, std::string userId)
      : ws_(std::move(s)), handler_(handler), userId_(std::move(userId)) {}

  void start(bhttp::request<bhttp::empty_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->lastRefill_ = std::chrono::steady_clock::now();
      self->handler_.opened(self, self->userId_);
      self->read();
    });
  }

  void send(std::string text) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), t = std::move(text)]() mutable {
      if (self->closing_) return;
      self->queuedBytes_ += t.size();
      if (self->queuedBytes_ > kWsMaxQueuedBytes) return self->closeNow(websocket::close_code::try_again_later);
      self->queue_.push_back(std::move(t));
      if (self->queue_.size() == 1) self->writeNext();
    });
  }

  void close() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeNow(websocket::close_code::normal); });
  }

 private:
  void closeNow(websocket::close_code code) {
    if (closing_) return;
    closing_ = true;
    // The front text may be under an async write; only what waits behind it is dropped.
    if (queue_.size() > 1) queue_.erase(queue_.begin() + 1, queue_.end());
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

  bool admit() {
    auto now = std::chrono::steady_clock::now();
    tokens_ = std::min(kWsBurst, tokens_ + std::chrono::duration<double>(now - lastRefill_).count() * kWsRate);
    lastRefill_ = now;
    if (tokens_ >= 1.0) {
      tokens_ -= 1.0;
      return true;
    }
    if (++drops_ >= kWsDropsBeforeClose) closeNow(websocket::close_code::policy_error);
    return false;
  }

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->handler_.closed(self, self->userId_);
        return;
      }
      std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      if (self->ws_.got_text() && !self->closing_ && self->admit())
        self->handler_.received(self, self->userId_, std::move(text));
      self->read();
    });
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closing_) {
        self->queue_.clear();
        self->queuedBytes_ = 0;
        return;
      }
      self->queuedBytes_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool closing_ = false;
  double tokens_ = kWsBurst;
  int drops_ = 0;
  std::chrono::steady_clock::time_point lastRefill_;
  realtime::SocketHandler& handler_;
  std::string userId_;
};

class ChunkWriter : public StreamWriter {
 public:
  ChunkWriter(tcp::socket& s, std::atomic<bool>& stopping) : sock_(s), stopping_(stopping) {}
  bool write(std::string_view data) override {
    if (!ok || stopping_) return ok = false;
    if (data.empty()) {
      // A probe: has the client hung up? (An empty chunk would end the body.)
      char c;
      if (::recv(sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ok = false;
      return ok;
    }
    beast::error_code ec;
    net::write(sock_, bhttp::make_chunk(net::buffer(data.data(), data.size())), ec);
    if (ec) ok = false;
    return ok;
  }
  bool ok = true;

 private:
  tcp::socket& sock_;
  std::atomic<bool>& stopping_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, Server::Impl& srv) : srv_(srv), stream_(std::move(s)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  void readHeader() {
    if (srv_.stopping) return close();
    header_.emplace();
    header_->header_limit(16 * 1024);
    stream_.expires_after(kIdleTimeout);
    bhttp::async_read_header(stream_, buf_, *header_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onHeader(ec);
    });
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return sendError(431, "Request headers too large.");
    if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset)
      return close();
    if (ec) return sendError(400, "Malformed request.");
    auto& h = header_->get();
    if (websocket::is_upgrade(h)) return upgrade();
    std::string target(h.target());
    std::string path = urlDecode(std::string_view(target).substr(0, target.find('?')), false);
    std::size_t limit = srv_.opt.bodyLimit ? srv_.opt.bodyLimit(path) : 1024 * 1024;
    if (header_->content_length() && *header_->content_length() > limit)
      return sendError(413, "Request too large.");
    auto expect = h[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      auto msg = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      net::async_write(stream_, net::buffer(*msg), [self = shared_from_this(), msg, limit](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->readBody(limit);
      });
      return;
    }
    readBody(limit);
  }

  void readBody(std::size_t limit) {
    body_.emplace(std::move(*header_));
    body_->body_limit(limit);
    stream_.expires_after(kIdleTimeout);
    bhttp::async_read(stream_, buf_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onBody(ec);
    });
  }

  void onBody(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return sendError(413, "Request too large.");
    if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::connection_reset)
      return close();
    if (ec) return sendError(400, "Malformed request.");
    auto msg = body_->release();
    keepAlive_ = msg.keep_alive();
    Request r = toRequest(msg.base());
    r.body = std::move(msg.body());
    stream_.expires_never();
    net::post(srv_.workers, [self = shared_from_this(), r = std::move(r)]() mutable { self->handle(r); });
  }

  void handle(Request& r) {
    Reply rep;
    if (r.method == "OPTIONS") {
      rep.status = 204;
      rep.contentType.clear();
    } else {
      try {
        rep = srv_.handler(r);
      } catch (const std::exception& e) {
        std::cerr << "hinto-service: handler failed: " << e.what() << "\n";
        rep = Reply{500, "application/json", errorBody("Internal error."), {}, {}};
      }
    }
    if (rep.stream) return startStream(std::move(rep));
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(rep.status), 11);
    if (!rep.contentType.empty()) res->set(bhttp::field::content_type, rep.contentType);
    for (auto& [k, v] : rep.headers) res->set(k, v);
    addCors(*res);
    res->body() = std::move(rep.body);
    res->keep_alive(keepAlive_);
    res->prepare_payload();
    net::post(stream_.get_executor(), [self = shared_from_this(), res] { self->write(res); });
  }

  void write(const std::shared_ptr<bhttp::response<bhttp::string_body>>& res) {
    stream_.expires_after(kIdleTimeout);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->readHeader();
    });
  }

  void sendError(int status, std::string_view message) {
    keepAlive_ = false;
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "application/json");
    addCors(*res);
    res->body() = errorBody(message);
    res->keep_alive(false);
    res->prepare_payload();
    write(res);
  }

  void startStream(Reply rep) {
    {
      std::lock_guard lk(srv_.streamsMu);
      if (srv_.stopping || srv_.activeStreams >= srv_.opt.maxStreams) {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->sendError(503, "Server busy, try again."); });
        return;
      }
      ++srv_.activeStreams;
      srv_.streamSockets.insert(stream_.socket().native_handle());
    }
    std::thread([self = shared_from_this(), rep = std::move(rep)]() mutable { self->runStream(rep); }).detach();
  }

  void runStream(Reply& rep) {
    auto& sock = stream_.socket();
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(rep.status), 11};
    res.set(bhttp::field::content_type, rep.contentType);
    res.set(bhttp::field::cache_control, "no-cache");
    res.set("X-Accel-Buffering", "no");
    for (auto& [k, v] : rep.headers) res.set(k, v);
    addCors(res);
    res.keep_alive(keepAlive_);
    res.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    beast::error_code ec;
    bhttp::write_header(sock, sr, ec);
    ChunkWriter w(sock, srv_.stopping);
    if (ec) w.ok = false;
    try {
      rep.stream(w);
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: stream failed: " << e.what() << "\n";
      w.ok = false;
    }
    if (w.ok) {
      net::write(sock, bhttp::make_chunk_last(), ec);
      if (ec) w.ok = false;
    }
    bool keep = w.ok && keepAlive_;
    {
      std::lock_guard lk(srv_.streamsMu);
      srv_.streamSockets.erase(sock.native_handle());
      --srv_.activeStreams;
    }
    srv_.streamsCv.notify_all();
    net::post(stream_.get_executor(), [self = shared_from_this(), keep] {
      if (keep) self->readHeader();
      else self->close();
    });
  }

  void upgrade() {
    Request r = toRequest(header_->get());
    std::string user;
    if (srv_.opt.sockets && srv_.opt.authorizeUpgrade && r.path == "/ws") user = srv_.opt.authorizeUpgrade(r);
    if (!srv_.opt.sockets || r.path != "/ws") return sendError(404, "Not found.");
    if (user.empty()) return sendError(401, "Invalid or expired session.");
    auto ws = std::make_shared<WsSession>(std::move(stream_), *srv_.opt.sockets, user);
    ws->start(header_->release());
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Server::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  bool keepAlive_ = true;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
    if (stopping || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code ignore;
      s.set_option(tcp::no_delay(true), ignore);
      std::make_shared<Session>(std::move(s), *this)->start();
    }
    accept();
  });
}

void Server::Impl::shutdownNow() {
  if (stopping.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  signals.cancel(ec);
  {
    std::lock_guard lk(streamsMu);
    for (int fd : streamSockets) ::shutdown(fd, SHUT_RDWR);
  }
  ioc.stop();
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

void Server::run() {
  auto* impl = impl_.get();
  impl->signals.async_wait([impl](beast::error_code ec, int) {
    if (!ec) impl->shutdownNow();
  });
  impl->accept();
  std::vector<std::thread> extra;
  for (int i = 1; i < impl->opt.ioThreads; ++i) extra.emplace_back([impl] { impl->ioc.run(); });
  impl->ioc.run();
  for (auto& t : extra) t.join();
  impl->workers.join();
  std::unique_lock lk(impl->streamsMu);
  impl->streamsCv.wait_for(lk, std::chrono::seconds(10), [impl] { return impl->activeStreams == 0; });
}

void Server::stop() {
  auto* impl = impl_.get();
  net::post(impl->ioc, [impl] { impl->shutdownNow(); });
}

}  // namespace hinto::http
