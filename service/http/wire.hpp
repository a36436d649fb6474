#pragma once
// What the Beast translation units share: the library's names, the connection's fixed limits, CORS,
// error bodies and the translation of a parsed head into a Request. Only http/*.cpp include it.
#include <utility>  // before Asio, whose headers use std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace hinto::http {

constexpr auto kIdleTimeout = std::chrono::seconds(75);
constexpr std::size_t kHeaderLimit = 16 * 1024;
// Unparsed bytes held per connection: bounds request headers and chunked trailers alike.
constexpr std::size_t kReadBufferLimit = 32 * 1024;

template <class Res>
void addCors(Res& res) {
  res.set("Access-Control-Allow-Origin", "*");
  res.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
  res.set("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set("Access-Control-Max-Age", "600");
}

std::string errorBody(std::string_view message);
// A whole answer with a JSON error, as raw bytes, for a connection the server will not serve.
std::string jsonError(int status, std::string_view message, bool retryLater);
Request toRequest(const bhttp::request_header<>& h);

}  // namespace hinto::http
