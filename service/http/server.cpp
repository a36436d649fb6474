// The one translation unit that sees Boost.Beast/Asio: connections, parsing, body limits,
// CORS, chunked streaming and the WebSocket upgrade. The network threads only parse and route;
// handlers (and every database look-up) run on a worker pool, and each streamed response gets
// its own owned thread so a slow answer model never blocks other requests.
#include "http/server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <sys/socket.h>
#include <thread>

#include "http/limits.hpp"
#include "realtime/fanout.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace hinto::http {

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(75);
constexpr std::size_t kHeaderLimit = 16 * 1024;
// Unparsed bytes held per connection: bounds request headers and chunked trailers alike.
constexpr std::size_t kReadBufferLimit = 32 * 1024;
// After the grace period, streams that did not end get this long to send their closing event.
constexpr auto kCutDrain = std::chrono::seconds(3);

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

// Everything one connection holds against the caps; given back when the connection goes.
struct Limits {
  std::mutex mu;
  std::size_t connections = 0;
  std::map<std::string, std::size_t> connectionsByPeer;
  std::size_t bodyBytes = 0;
  std::map<std::string, std::size_t> bodyBytesByPeer;
};

// The threads that run streamed answers (each may block on a model for minutes, so each stream
// has a thread of its own). A thread that ends its stream waits for the next one instead of
// exiting: creating and tearing down a thread per answer cost as much as the answer's own
// database work. Every stream starts at once: when no thread waits, a new one is made.
class StreamRunners {
 public:
  static constexpr int kKeepIdle = 64;

  void run(std::function<void()> job) {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
    // A job is taken by a waiting thread or by one that just finished its stream; make a thread
    // when the waiting ones are all spoken for.
    if (idle_ >= static_cast<int>(jobs_.size())) {
      cv_.notify_one();
      return;
    }
    reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Thread{std::thread([this, done] {
                                loop();
                                *done = true;
                              }),
                              done});
  }

  // Lets every thread finish its stream and end; then joins them.
  void stopAndJoin() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    std::list<Thread> all;
    {
      std::lock_guard lk(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.thread.join();
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        job();
        job = nullptr;  // what the stream held goes before the thread waits again
        lk.lock();
        continue;
      }
      if (stopping_ || idle_ >= kKeepIdle) return;
      ++idle_;
      cv_.wait(lk, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
    }
  }

  // Joins threads that ended (beyond the idle ones kept).
  void reapLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<Thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

struct Server::Impl {
  // Declared so that the loop (and the sessions its handlers hold) goes before what they use.
  ServerOptions opt;
  Handler handler;
  Limits limits;
  std::atomic<int> busy{0};  // requests and streams being answered
  std::atomic<bool> stopping{false};
  std::atomic<bool> cutStreams{false};
  std::chrono::steady_clock::time_point stopAt;
  std::mutex streamsMu;
  int activeStreams = 0;
  std::set<int> streamSockets;
  StreamRunners streamRunners;
  uint16_t boundPort = 0;
  net::thread_pool workers;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc, SIGINT, SIGTERM};
  net::steady_timer acceptPause{ioc};
  net::steady_timer shutdownTimer{ioc};

  Impl(ServerOptions o, Handler h)
      : opt(std::move(o)), handler(std::move(h)), workers(static_cast<std::size_t>(std::max(1, opt.workerThreads))) {}

  void accept();
  void shutdownNow();
  void drain();
};

namespace {

// RAII share of the connection cap.
class ConnectionTicket {
 public:
  ConnectionTicket(Limits& l, std::string peer) : l_(l), peer_(std::move(peer)) {}
  ~ConnectionTicket() {
    std::lock_guard lk(l_.mu);
    --l_.connections;
    if (--l_.connectionsByPeer[peer_] == 0) l_.connectionsByPeer.erase(peer_);
  }
  const std::string& peer() const { return peer_; }
  static std::shared_ptr<ConnectionTicket> take(Limits& l, const ServerOptions& o, const std::string& peer) {
    std::lock_guard lk(l.mu);
    auto& mine = l.connectionsByPeer[peer];
    if (l.connections >= o.maxConnections || mine >= o.maxConnectionsPerPeer) {
      if (mine == 0) l.connectionsByPeer.erase(peer);
      return nullptr;
    }
    ++l.connections;
    ++mine;
    return std::make_shared<ConnectionTicket>(l, peer);
  }

 private:
  Limits& l_;
  std::string peer_;
};

// RAII reservation of body bytes about to be read into memory.
class BodyTicket {
 public:
  BodyTicket(Limits& l, std::string peer, std::size_t n) : l_(l), peer_(std::move(peer)), n_(n) {}
  ~BodyTicket() {
    std::lock_guard lk(l_.mu);
    l_.bodyBytes -= n_;
    if ((l_.bodyBytesByPeer[peer_] -= n_) == 0) l_.bodyBytesByPeer.erase(peer_);
  }
  static std::shared_ptr<BodyTicket> take(Limits& l, const ServerOptions& o, const std::string& peer, std::size_t n) {
    std::lock_guard lk(l.mu);
    auto& mine = l.bodyBytesByPeer[peer];
    if (l.bodyBytes + n > o.maxBodyBytesInFlight || mine + n > o.maxBodyBytesPerPeer) {
      if (mine == 0) l.bodyBytesByPeer.erase(peer);
      return nullptr;
    }
    l.bodyBytes += n;
    mine += n;
    return std::make_shared<BodyTicket>(l, peer, n);
  }

 private:
  Limits& l_;
  std::string peer_;
  std::size_t n_;
};

// Counts a request as being answered until the last copy goes.
class BusyMark {
 public:
  explicit BusyMark(std::atomic<int>& n) : n_(n) { ++n_; }
  ~BusyMark() { --n_; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  std::atomic<int>& n_;
};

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
  WsSession(beast::tcp_stream&& s, Server::Impl& srv, SocketOwner owner, std::shared_ptr<ConnectionTicket> ticket,
            std::optional<std::int64_t> resumeAfter)
      : ws_(std::move(s)),
        handler_(*srv.opt.sockets),
        userId_(std::move(owner.user)),
        session_(std::move(owner.session)),
        resumeAfter_(resumeAfter),
        ticket_(std::move(ticket)),
        work_(net::make_strand(srv.workers.get_executor())) {}

  void start(bhttp::request<bhttp::empty_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64 * 1024);
    // Socket handlers may reach the database: they run on the workers, in order per connection.
    // The socket is subscribed before the handshake is answered: an event published once the
    // client sees the socket open reaches it (what comes before waits in the queue).
    auto r = std::make_shared<bhttp::request<bhttp::empty_body>>(std::move(req));
    net::post(work_, [self = shared_from_this(), r] {
      guard([&] { self->handler_.opened(self, self->userId_, self->resumeAfter_); });
      net::post(self->ws_.get_executor(), [self, r] { self->accept(r); });
    });
  }

  void send(std::string text) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), t = std::move(text)]() mutable {
      if (self->closing_ || self->closeBeforeOpen_) return;
      self->queuedBytes_ += t.size();
      if (self->queuedBytes_ > kWsMaxQueuedBytes) return self->closeNow(websocket::close_code::try_again_later);
      self->queue_.push_back(std::move(t));
      if (self->queue_.size() == 1 && self->open_) self->writeNext();
    });
  }

  void close() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeNow(websocket::close_code::normal); });
  }

  std::string session() const override { return session_; }

 private:
  void accept(const std::shared_ptr<bhttp::request<bhttp::empty_body>>& r) {
    ws_.async_accept(*r, [self = shared_from_this(), r](beast::error_code ec) {
      if (ec) {
        self->closing_ = true;
        self->queue_.clear();
        self->queuedBytes_ = 0;
        net::post(self->work_, [self] { guard([&] { self->handler_.closed(self, self->userId_); }); });
        return;
      }
      self->open_ = true;
      self->lastRefill_ = std::chrono::steady_clock::now();
      if (self->closeBeforeOpen_) self->closeNow(*self->closeBeforeOpen_);
      else if (!self->queue_.empty()) self->writeNext();
      self->read();  // also what sees the socket end and tells the handler
    });
  }

  void closeNow(websocket::close_code code) {
    if (!open_) {
      // Closed once the handshake is through; nothing is sent before it.
      if (!closeBeforeOpen_) closeBeforeOpen_ = code;
      return;
    }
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

  template <class F>
  static void guard(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: realtime handler failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "hinto-service: realtime handler failed\n";
    }
  }

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        net::post(self->work_, [self] { guard([&] { self->handler_.closed(self, self->userId_); }); });
        return;
      }
      std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      if (self->ws_.got_text() && !self->closing_ && nestingWithin(text) && self->admit())
        net::post(self->work_, [self, t = std::move(text)]() mutable {
          guard([&] { self->handler_.received(self, self->userId_, std::move(t)); });
        });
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
  bool open_ = false;  // handshake answered: frames may go out
  std::optional<websocket::close_code> closeBeforeOpen_;
  bool closing_ = false;
  double tokens_ = kWsBurst;
  int drops_ = 0;
  std::chrono::steady_clock::time_point lastRefill_;
  realtime::SocketHandler& handler_;
  std::string userId_;
  const std::string session_;
  std::optional<std::int64_t> resumeAfter_;
  std::shared_ptr<ConnectionTicket> ticket_;
  net::strand<net::thread_pool::executor_type> work_;
};

// The "after" query member of /ws: a decimal event number, or nothing (a fresh start).
std::optional<std::int64_t> resumePoint(const std::string& raw) {
  if (raw.empty() || raw.size() > 18 || raw.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(raw);
}

// Frames the body as chunks. The response head and held pieces leave with the next send, so a
// stream costs a few sends rather than one per piece.
class ChunkWriter : public StreamWriter {
 public:
  ChunkWriter(tcp::socket& s, std::atomic<bool>& cut, std::string head)
      : sock_(s), cut_(cut), head_(std::move(head)) {}
  bool write(std::string_view data) override {
    if (!ok || cut_) return false;
    if (data.empty() && head_.empty() && held_.empty()) {
      // A probe: has the client hung up? (An empty chunk would end the body.)
      char c;
      if (::recv(sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ok = false;
      return ok;
    }
    return send(data, false);
  }
  bool hold(std::string_view data) override {
    if (!ok || cut_) return false;
    held_.append(data);
    return true;
  }
  bool interrupted() const override { return cut_; }
  void writeFinal(std::string_view data) override {
    if (ok) send(data, false);
  }
  // What is still held, and the body's end.
  void end() {
    if (ok) send({}, true);
  }
  bool ok = true;

 private:
  bool send(std::string_view data, bool last) {
    std::string_view body = data;
    if (!held_.empty()) {
      held_.append(data);
      body = held_;
    }
    char size[24];
    int sizeLen = std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    std::array<net::const_buffer, 5> parts{};
    std::size_t n = 0;
    if (!head_.empty()) parts[n++] = net::buffer(head_);
    if (!body.empty()) {
      parts[n++] = net::buffer(size, static_cast<std::size_t>(sizeLen));
      parts[n++] = net::buffer(body.data(), body.size());
      parts[n++] = net::buffer("\r\n", 2);
    }
    if (last) parts[n++] = net::buffer("0\r\n\r\n", 5);
    beast::error_code ec;
    net::write(sock_, std::span(parts.data(), n), ec);
    head_.clear();
    held_.clear();
    if (ec) ok = false;
    return ok;
  }
  tcp::socket& sock_;
  std::atomic<bool>& cut_;
  std::string head_;  // the response head, until the first send
  std::string held_;
};

std::string jsonError(int status, std::string_view message, bool retryLater) {
  std::string body = errorBody(message);
  std::string reason = status == 503 ? "Service Unavailable" : "Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n" +
         (retryLater ? "Retry-After: 1\r\n" : "") + "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, Server::Impl& srv, std::shared_ptr<ConnectionTicket> ticket)
      : srv_(srv), stream_(std::move(s)), buf_(kReadBufferLimit), ticket_(std::move(ticket)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  void readHeader() {
    if (srv_.stopping) return close();
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    // The body limit depends on the route, known only once the header is in: checked in onHeader.
    // (Not boost::none: this Beast compares a length against an empty limit as "over".)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (buf_.size() > 0 || !served_) return readHead();
    // Kept alive between requests: idle up to kIdleTimeout, then the head's own time-out.
    stream_.expires_after(kIdleTimeout);
    stream_.async_read_some(buf_.prepare(kReadBufferLimit), [self = shared_from_this()](beast::error_code ec,
                                                                                         std::size_t n) {
      if (ec) return self->onHeader(ec);
      self->buf_.commit(n);
      self->readHead();
    });
  }

  // One address may hold only so many connections: one that trickles its head or sends nothing
  // gives its place back after the head time-out rather than the idle one.
  void readHead() {
    stream_.expires_after(srv_.opt.headTimeout);
    bhttp::async_read_header(stream_, buf_, *header_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onHeader(ec);
    });
  }

  static bool hungUp(const beast::error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
           ec == net::error::operation_aborted || ec == net::error::connection_reset;
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
      return sendError(431, "Request headers too large.");
    if (hungUp(ec)) return close();
    if (ec) return sendError(400, "Malformed request.");
    auto& h = header_->get();
    if (websocket::is_upgrade(h)) return upgrade();
    std::string target(h.target());
    std::string path = urlDecode(std::string_view(target).substr(0, target.find('?')), false);
    std::size_t limit = srv_.opt.bodyLimit ? srv_.opt.bodyLimit(path) : 1024 * 1024;
    auto length = header_->content_length();
    if (length && *length > limit) return sendError(413, "Request too large.");
    std::size_t expected = length ? static_cast<std::size_t>(*length) : header_->chunked() ? limit : 0;
    if (expected > 0) {
      bodyTicket_ = BodyTicket::take(srv_.limits, srv_.opt, ticket_->peer(), expected);
      if (!bodyTicket_) return sendError(503, "Server busy, try again.", true);
    }
    if (expected > srv_.opt.smallBody && srv_.opt.authorizeBody) {
      // Identity before resources: a large body is read only for a signed-in caller.
      Request r = toRequest(h);
      r.peer = ticket_->peer();
      net::post(srv_.workers, [self = shared_from_this(), r = std::move(r), limit] {
        bool allowed = false, failed = false;
        try {
          allowed = self->srv_.opt.authorizeBody(r);
        } catch (...) {
          failed = true;
        }
        net::post(self->stream_.get_executor(), [self, allowed, failed, limit] {
          if (failed) return self->sendError(503, "Server busy, try again.", true);
          if (!allowed) return self->sendError(401, "Session expired, please sign in again.");
          self->continueBody(limit);
        });
      });
      return;
    }
    continueBody(limit);
  }

  void continueBody(std::size_t limit) {
    auto expect = header_->get()[bhttp::field::expect];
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
    body_->header_limit(kHeaderLimit);
    stream_.expires_after(kIdleTimeout);
    bhttp::async_read(stream_, buf_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onBody(ec);
    });
  }

  void onBody(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return sendError(413, "Request too large.");
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
      return sendError(431, "Request headers too large.");
    if (hungUp(ec)) return close();
    if (ec) return sendError(400, "Malformed request.");
    auto msg = body_->release();
    body_.reset();
    keepAlive_ = msg.keep_alive();
    Request r = toRequest(msg.base());
    r.peer = ticket_->peer();
    r.body = std::move(msg.body());
    stream_.expires_never();
    auto busy = std::make_shared<BusyMark>(srv_.busy);
    net::post(srv_.workers, [self = shared_from_this(), r = std::move(r), busy, body = std::move(bodyTicket_)]() mutable {
      self->handle(r, busy);
    });
  }

  void handle(Request& r, std::shared_ptr<BusyMark> busy) {
    Reply rep;
    if (r.method == "OPTIONS") {
      rep.status = 204;
      rep.contentType.clear();
    } else {
      try {
        rep = srv_.handler(r);
      } catch (const std::exception& e) {
        std::cerr << "hinto-service: handler failed: " << e.what() << "\n";
        rep = Reply{500, "application/json", errorBody("Internal error."), {}, {}, {}};
      } catch (...) {
        std::cerr << "hinto-service: handler failed\n";
        rep = Reply{500, "application/json", errorBody("Internal error."), {}, {}, {}};
      }
    }
    if (rep.later) {
      auto later = std::move(rep.later);
      auto once = std::make_shared<std::atomic<bool>>(false);
      auto done = [self = shared_from_this(), busy, once](Reply r) {
        if (!once->exchange(true)) self->respond(std::move(r), busy);
      };
      try {
        later(done);
      } catch (const std::exception& e) {
        std::cerr << "hinto-service: handler failed: " << e.what() << "\n";
        done(Reply{500, "application/json", errorBody("Internal error."), {}, {}, {}});
      }
      return;
    }
    respond(std::move(rep), std::move(busy));
  }

  void respond(Reply rep, std::shared_ptr<BusyMark> busy) {
    if (rep.stream) return startStream(std::move(rep), std::move(busy));
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(rep.status), 11);
    if (!rep.contentType.empty()) res->set(bhttp::field::content_type, rep.contentType);
    for (auto& [k, v] : rep.headers) res->set(k, v);
    addCors(*res);
    res->body() = std::move(rep.body);
    res->keep_alive(keepAlive_ && !srv_.stopping);
    res->prepare_payload();
    net::post(stream_.get_executor(), [self = shared_from_this(), res, busy] { self->write(res, busy); });
  }

  void write(const std::shared_ptr<bhttp::response<bhttp::string_body>>& res, std::shared_ptr<BusyMark> busy = {}) {
    stream_.expires_after(kIdleTimeout);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, busy](beast::error_code ec, std::size_t) {
      self->served_ = true;
      if (ec || !res->keep_alive()) return self->close();
      self->readHeader();
    });
  }

  void sendError(int status, std::string_view message, bool retryLater = false) {
    keepAlive_ = false;
    bodyTicket_.reset();
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "application/json");
    if (retryLater) res->set(bhttp::field::retry_after, "1");
    addCors(*res);
    res->body() = errorBody(message);
    res->keep_alive(false);
    res->prepare_payload();
    write(res);
  }

  void startStream(Reply rep, std::shared_ptr<BusyMark> busy) {
    {
      std::lock_guard lk(srv_.streamsMu);
      if (srv_.stopping || srv_.activeStreams >= srv_.opt.maxStreams) {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->sendError(503, "Server busy, try again.", true); });
        return;
      }
      ++srv_.activeStreams;
      srv_.streamSockets.insert(stream_.socket().native_handle());
    }
    // std::function needs a copyable callable: the reply travels behind a shared pointer.
    auto shared = std::make_shared<Reply>(std::move(rep));
    srv_.streamRunners.run([self = shared_from_this(), shared, busy]() mutable {
      self->runStream(*shared);
      shared.reset();
      busy.reset();
    });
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
    std::ostringstream head;
    head << res.base();
    ChunkWriter w(sock, srv_.cutStreams, head.str());
    try {
      rep.stream(w);
    } catch (const std::exception& e) {
      std::cerr << "hinto-service: stream failed: " << e.what() << "\n";
      w.ok = false;
    } catch (...) {
      w.ok = false;
    }
    w.end();
    bool keep = w.ok && keepAlive_ && !srv_.stopping;
    {
      std::lock_guard lk(srv_.streamsMu);
      srv_.streamSockets.erase(sock.native_handle());
      --srv_.activeStreams;
    }
    net::post(stream_.get_executor(), [self = shared_from_this(), keep] {
      self->served_ = true;
      if (keep) self->readHeader();
      else self->close();
    });
  }

  void upgrade() {
    if (!srv_.opt.sockets || !srv_.opt.authorizeUpgrade) return sendError(404, "Not found.");
    Request r = toRequest(header_->get());
    if (r.path != "/ws") return sendError(404, "Not found.");
    r.peer = ticket_->peer();
    // The token look-up reaches the database: not on a network thread.
    auto after = resumePoint(r.queryValue("after"));
    net::post(srv_.workers, [self = shared_from_this(), r = std::move(r), after] {
      SocketOwner owner;
      bool failed = false;
      try {
        owner = self->srv_.opt.authorizeUpgrade(r);
      } catch (...) {
        failed = true;
      }
      net::post(self->stream_.get_executor(), [self, owner, failed, after] {
        if (failed) return self->sendError(503, "Server busy, try again.", true);
        if (owner.user.empty()) return self->sendError(401, "Invalid or expired session.");
        auto ws = std::make_shared<WsSession>(std::move(self->stream_), self->srv_, owner, self->ticket_, after);
        ws->start(self->header_->release());
      });
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Server::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::shared_ptr<ConnectionTicket> ticket_;
  std::shared_ptr<BodyTicket> bodyTicket_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  bool keepAlive_ = true;
  bool served_ = false;  // a reply went out: the connection is kept alive between requests
};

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
        std::make_shared<Session>(std::move(s), *this, std::move(ticket))->start();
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
