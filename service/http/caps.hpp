#pragma once
// What clients may hold at once: connections and body bytes in memory, overall and per address,
// each share held by an RAII ticket; and the count of requests still being answered.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/server.hpp"

namespace hinto::http {

// Everything one connection holds against the caps; given back when the connection goes.
struct Limits {
  std::mutex mu;
  std::size_t connections = 0;
  std::map<std::string, std::size_t> connectionsByPeer;
  std::size_t bodyBytes = 0;
  std::map<std::string, std::size_t> bodyBytesByPeer;
};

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

}  // namespace hinto::http
