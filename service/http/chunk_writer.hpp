#pragma once
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "http/wire.hpp"

namespace hinto::http {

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

}  // namespace hinto::http
