#pragma once
// One HTTP connection: heads and bodies read within the caps, requests answered on the workers,
// streamed answers on the stream pool, and the hand-over of an upgrade to WebSocket.
#include <memory>

#include "http/server_impl.hpp"

namespace hinto::http {

void startSession(tcp::socket socket, Server::Impl& srv, std::shared_ptr<ConnectionTicket> ticket);

}  // namespace hinto::http
