#include "http/ws_session.hpp"

#include <deque>
#include <iostream>

#include "http/limits.hpp"
#include "realtime/fanout.hpp"

namespace hinto::http {

namespace {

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

}  // namespace

void startWebSocket(beast::tcp_stream&& stream, Server::Impl& srv, SocketOwner owner,
                    std::shared_ptr<ConnectionTicket> ticket, std::optional<std::int64_t> resumeAfter,
                    bhttp::request<bhttp::empty_body> req) {
  auto ws = std::make_shared<WsSession>(std::move(stream), srv, std::move(owner), std::move(ticket), resumeAfter);
  ws->start(std::move(req));
}

std::optional<std::int64_t> resumePoint(const std::string& raw) {
  if (raw.empty() || raw.size() > 18 || raw.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(raw);
}

}  // namespace hinto::http
