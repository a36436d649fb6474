#pragma once
// A connection upgraded to WebSocket: its frames to and from the realtime handler.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/server_impl.hpp"

namespace hinto::http {

// Answers the handshake of `req` on the stream and serves the socket until it closes.
void startWebSocket(beast::tcp_stream&& stream, Server::Impl& srv, SocketOwner owner,
                    std::shared_ptr<ConnectionTicket> ticket, std::optional<std::int64_t> resumeAfter,
                    bhttp::request<bhttp::empty_body> req);

// The "after" query member of /ws: a decimal event number, or nothing (a fresh start).
std::optional<std::int64_t> resumePoint(const std::string& raw);

}  // namespace hinto::http
