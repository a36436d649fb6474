/*
 * Keeps a mutex-guarded map from user id to weak references, so being listed here never keeps a
 * connection alive. Sending and closing take strong references under the lock and use them after
 * it is released. Incoming text goes the other way, through one handler that can be replaced while
 * connections are open.
 */
#include "realtime/hub.hpp"

#include <algorithm>

namespace hinto::realtime {

void Hub::attach(const std::string& userId, const std::shared_ptr<Connection>& c) {
  std::lock_guard lk(mu_);
  byUser_[userId].push_back(c);
}

void Hub::detach(const std::string& userId, const Connection* c) {
  std::lock_guard lk(mu_);
  auto it = byUser_.find(userId);
  if (it == byUser_.end()) return;
  auto& v = it->second;
  // Expired entries go in the same pass, which also clears connections that ended without a
  // detach.
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const std::weak_ptr<Connection>& w) {
                           auto p = w.lock();
                           return !p || p.get() == c;
                         }),
          v.end());
  if (v.empty()) byUser_.erase(it);
}

void Hub::receive(const std::string& userId, Connection& c, const std::string& text) {
  MessageHandler h;
  {
    std::lock_guard lk(mu_);
    // Copied out so the handler runs without mu_ and may itself call sendToUser, which locks the
    // same mutex.
    h = handler_;
  }
  if (h) h(userId, c, text);
}

// A snapshot, so connections are used outside the lock.
std::vector<std::shared_ptr<Connection>> Hub::live(const std::string& userId) const {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lk(mu_);
  auto it = byUser_.find(userId);
  if (it == byUser_.end()) return out;
  for (auto& w : it->second)
    if (auto p = w.lock()) out.push_back(std::move(p));
  return out;
}

void Hub::sendToUser(const std::string& userId, const std::string& text) {
  for (auto& c : live(userId)) c->send(text);
}

void Hub::closeUser(const std::string& userId) {
  for (auto& c : live(userId)) c->close();
}

std::size_t Hub::connections(const std::string& userId) const {
  std::lock_guard lk(mu_);
  auto it = byUser_.find(userId);
  // Counts stored entries, including expired ones that no detach has swept yet.
  return it == byUser_.end() ? 0 : it->second.size();
}

void Hub::setMessageHandler(MessageHandler h) {
  std::lock_guard lk(mu_);
  handler_ = std::move(h);
}

}  // namespace hinto::realtime
