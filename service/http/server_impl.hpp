#pragma once
// The server's shared state, seen by the connection sessions and the listener.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "http/caps.hpp"
#include "http/server.hpp"
#include "http/stream_pool.hpp"
#include "http/wire.hpp"

namespace hinto::http {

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

}  // namespace hinto::http
