/*
 * Drives one client connection as a chain of callbacks: read a head, check it, read the body, run
 * the handler on a worker, write the reply, then start over or close. Reads and ordinary writes
 * run on the socket's executor; work that may block is posted to the workers and its result posted
 * back. A streamed reply is the exception: its own thread writes to the socket while the chain
 * waits. An upgrade leaves the chain for good, handing the socket to the WebSocket code.
 */
#include "http/session.hpp"

#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "http/chunk_writer.hpp"
#include "http/url.hpp"
#include "http/ws_session.hpp"

namespace hinto::http {

namespace {

// Kept alive only by the callbacks that capture self. When a step starts nothing further, the last
// reference goes and the socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, Server::Impl& srv, std::shared_ptr<ConnectionTicket> ticket)
      : srv_(srv), stream_(std::move(s)), buf_(kReadBufferLimit), ticket_(std::move(ticket)) {}

  // Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
  // the session.
  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  void readHeader() {
    if (srv_.stopping) return close();
    // A parser serves one message, so each request on a kept-alive connection gets a fresh one.
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    // The body limit depends on the route, known only once the header is in: checked in onHeader.
    // (Not boost::none: this Beast compares a length against an empty limit as "over".)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Buffered bytes are the start of a pipelined request, and a new connection has not earned the
    // idle wait: both go straight to the head's time-out.
    if (buf_.size() > 0 || !served_) return readHead();
    // Kept alive between requests: idle up to kIdleTimeout, then the head's own time-out.
    stream_.expires_after(kIdleTimeout);
    // Asking for the buffer's full limit works only because it is empty here; prepare() throws
    // when the total would exceed the limit.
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

  // Endings that get no answer, since nobody is there to read it or the time is up. A head or body
  // broken off halfway is a different error and gets 400.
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
    // A chunked body does not announce its size, so the route's whole limit is reserved: with a
    // limit of 1048576, a Content-Length of 500 reserves 500 bytes, a chunked body 1048576, and no
    // body nothing.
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
          // A look-up that failed is kept apart from a rejected session: the caller gets 503 and
          // may retry, not 401.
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

  // A client sending "Expect: 100-continue" holds its body back until told to go on. That happens
  // only here, after the size, memory and identity checks, so a refused body need not be sent.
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
    // The body parser takes over the head already parsed, leaving header_ moved-from. The route's
    // limit now replaces the unlimited one, which is how an oversized chunked body is caught.
    body_.emplace(std::move(*header_));
    body_->body_limit(limit);
    body_->header_limit(kHeaderLimit);
    // One deadline covers the whole body, not each piece of it.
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
    // The body reservation moves into the task beside the request, so its bytes stay counted while
    // the handler can use them. The busy mark goes on to the reply: without it drain() could stop
    // the loop before the answer is written.
    net::post(srv_.workers, [self = shared_from_this(), r = std::move(r), busy, body = std::move(bodyTicket_)]() mutable {
      self->handle(r, busy);
    });
  }

  void handle(Request& r, std::shared_ptr<BusyMark> busy) {
    Reply rep;
    // Preflight requests never reach the handler; respond() adds the CORS headers to this empty
    // answer.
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
      // The first call wins. If later() has already answered and then throws, the 500 below is
      // dropped instead of being written as a second reply.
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

  // May be called from any thread, so the reply is built here but written on the socket's
  // executor. During shutdown it tells the client that the connection will close.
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
    // The callback holds res because async_write only refers to the message, which must outlive
    // the write.
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, busy](beast::error_code ec, std::size_t) {
      self->served_ = true;
      if (ec || !res->keep_alive()) return self->close();
      self->readHeader();
    });
  }

  // Always ends the connection: the refused request's body may still be unread, and its bytes
  // would otherwise be parsed as the next request. The body reservation is returned before the
  // answer goes out.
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
      // Checking and counting under one lock keeps simultaneous starts within maxStreams. The
      // registered descriptor lets drain() break a write blocked on a client that does not read.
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
      // The reply and whatever its producer captured go before the busy mark, because drain() may
      // stop the loop once the count reaches zero.
      shared.reset();
      busy.reset();
    });
  }

  // Uses blocking writes on the stream's own thread; no asynchronous operation is pending on the
  // socket meanwhile. The head is handed to the writer and leaves with the first send.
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
      // Stops end() from sending the final chunk, so the client sees a broken body and not a
      // complete one, and the connection is closed.
      w.ok = false;
    } catch (...) {
      w.ok = false;
    }
    w.end();
    bool keep = w.ok && keepAlive_ && !srv_.stopping;
    {
      std::lock_guard lk(srv_.streamsMu);
      // Removed while the socket is still open: once closed, the number could belong to another
      // connection, which drain() would then shut down.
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
        // Moves the stream out, so nothing here may touch stream_ afterwards; the session ends
        // with this callback.
        startWebSocket(std::move(self->stream_), self->srv_, owner, self->ticket_, after, self->header_->release());
      });
    });
  }

  // Ends only the sending side, after which the client reads end of stream. An error is ignored
  // because the peer may already be gone.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Server::Impl& srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::shared_ptr<ConnectionTicket> ticket_;
  // Set in onHeader, then moved into the worker's task by onBody or dropped by sendError.
  std::shared_ptr<BodyTicket> bodyTicket_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  bool keepAlive_ = true;
  bool served_ = false;  // a reply went out: the connection is kept alive between requests
};

}  // namespace

void startSession(tcp::socket socket, Server::Impl& srv, std::shared_ptr<ConnectionTicket> ticket) {
  std::make_shared<Session>(std::move(socket), srv, std::move(ticket))->start();
}

}  // namespace hinto::http
