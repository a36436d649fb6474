/*
 * Connects and shakes hands synchronously, then leaves the socket to one background thread that
 * runs the io context. That thread parses each incoming message, checks it against the contract
 * and puts it in an inbox, where test threads wait on a condition variable. Outgoing text is
 * posted to the same thread, so writes never overlap. Contract breaches are gathered along the way
 * and reported as test failures when the client is destroyed.
 */
#include "ws_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace hinto::test {

namespace {
// Maps each server message type to its required member names. Parsing without exceptions turns bad
// JSON into a non-object, so a missing file and a broken one end in the same error.
const nlohmann::json& contract() {
  static const nlohmann::json c = [] {
    std::ifstream in(HINTO_REALTIME_CONTRACT);
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object() || !j.contains("server")) throw std::runtime_error("realtime contract unreadable");
    return j["server"];
  }();
  return c;
}
}  // namespace

// Text that was not JSON arrives here as a discarded value and fails the object check. Members
// beyond the required ones are accepted.
std::optional<std::string> realtimeContractProblem(const nlohmann::json& m) {
  if (!m.is_object()) return "not an object: " + m.dump();
  auto type = m.value("type", "");
  if (!contract().contains(type)) return "type not in the contract: " + m.dump();
  for (const auto& member : contract()[type])
    if (!m.contains(member.get<std::string>())) return type + " without " + member.get<std::string>() + ": " + m.dump();
  return std::nullopt;
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buf;
  // Guards inbox, breaches and ended. The outbox needs no lock because only the io thread touches
  // it.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<nlohmann::json> inbox;
  std::vector<std::string> breaches;  // messages outside the contract
  std::deque<std::string> outbox;
  bool open = false, ended = false;
  std::thread thread;

  void read() {
    ws.async_read(buf, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lk(mu);
      if (ec) {
        ended = true;
        cv.notify_all();
        return;
      }
      inbox.push_back(nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false));
      if (auto problem = realtimeContractProblem(inbox.back())) breaches.push_back(*problem);
      // The buffer appends, so without this the next message would be glued to this one.
      buf.consume(buf.size());
      cv.notify_all();
      // Asio never runs a handler inside the call that starts it, so reading again while holding
      // the lock cannot deadlock.
      read();
    });
  }
  void writeNext() {
    // The buffer only points at the text, so the front element must stay in the queue until the
    // write completes.
    ws.async_write(net::buffer(outbox.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      outbox.pop_front();
      if (!outbox.empty()) writeNext();
    });
  }
};

WsClient::WsClient(int port, const std::string& token, std::optional<std::int64_t> after)
    : impl_(std::make_unique<Impl>()) {
  auto& i = *impl_;
  beast::error_code ec;
  beast::get_lowest_layer(i.ws).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                                               static_cast<unsigned short>(port)),
                                        ec);
  if (!ec) i.ws.handshake("127.0.0.1", "/ws?token=" + token + (after ? "&after=" + std::to_string(*after) : ""), ec);
  if (ec) return;
  i.open = true;
  // The read must be pending before the thread starts, or run() would find no work and return at
  // once.
  i.read();
  i.thread = std::thread([&i] { i.ioc.run(); });
}

WsClient::~WsClient() {
  auto& i = *impl_;
  if (!i.open) return;
  // Closing on the io thread makes the pending read fail, which ends the read loop and lets run()
  // return for the join.
  net::post(i.ioc, [&i] {
    beast::error_code ec;
    beast::get_lowest_layer(i.ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(i.ws).socket().close(ec);
  });
  i.thread.join();
  for (const auto& b : i.breaches) ADD_FAILURE() << "the service sent a message outside the realtime contract: " << b;
}

// Tells whether the handshake succeeded; it stays true after the server closes, which closed()
// reports.
bool WsClient::connected() const { return impl_->open; }

void WsClient::send(const nlohmann::json& message) { sendText(message.dump()); }

void WsClient::sendText(const std::string& text) {
  auto& i = *impl_;
  net::post(i.ioc, [&i, text] {
    i.ws.text(true);
    i.outbox.push_back(text);
    // A size of 1 means no write was under way; otherwise the running write picks this text up
    // when it finishes.
    if (i.outbox.size() == 1) i.writeNext();
  });
}

std::optional<nlohmann::json> WsClient::next(const std::string& type, std::chrono::milliseconds timeout) {
  auto& i = *impl_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(i.mu);
  for (;;) {
    // The inbox is searched before ended is checked, so messages that came before a close are
    // still delivered.
    for (auto it = i.inbox.begin(); it != i.inbox.end(); ++it) {
      if (!it->is_object() || it->value("type", "") != type) continue;
      auto m = std::move(*it);
      i.inbox.erase(it);
      return m;
    }
    if (i.ended || !i.open) return std::nullopt;
    if (i.cv.wait_until(lk, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<nlohmann::json> WsClient::until(const std::string& type,
                                              const std::function<bool(const nlohmann::json&)>& match,
                                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers all attempts: if a non-match takes 2 of 5 seconds, the next wait gets 3.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto m = next(type, std::max(left, std::chrono::milliseconds(0)));
    if (!m || match(*m)) return m;
  }
}

bool WsClient::closed(std::chrono::milliseconds timeout) {
  auto& i = *impl_;
  std::unique_lock lk(i.mu);
  return i.cv.wait_for(lk, timeout, [&i] { return i.ended; });
}

}  // namespace hinto::test
