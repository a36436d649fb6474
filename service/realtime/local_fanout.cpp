// The in-process fan-out: a map from user to the live connections subscribed on this instance.
#include <algorithm>
#include <map>
#include <mutex>

#include "realtime/fanout.hpp"

namespace hinto::realtime {

namespace {

class LocalFanout;

class LocalSubscription : public Subscription {
 public:
  LocalSubscription(LocalFanout& f, std::string user, const Connection* c) : f_(f), user_(std::move(user)), c_(c) {}
  ~LocalSubscription() override;

 private:
  // A plain reference, so the fan-out has to outlive the subscriptions it handed out: their
  // destructor calls into it.
  LocalFanout& f_;
  std::string user_;
  // Used only for comparison and never dereferenced, so it may outlast the connection.
  const Connection* c_;
};

class LocalFanout : public Fanout {
 public:
  void publish(const std::vector<std::string>& userIds, const std::string& text) override {
    for (auto& c : live(userIds)) c->send(text);
  }

  std::unique_ptr<Subscription> subscribe(const std::string& userId, std::weak_ptr<Connection> c) override {
    // Declared before the lock guard, so this reference is dropped after mu_ is released. A
    // connection that is already gone is not registered, and the caller gets null.
    auto strong = c.lock();
    if (!strong) return nullptr;
    std::lock_guard lk(mu_);
    byUser_[userId].push_back(std::move(c));
    return std::make_unique<LocalSubscription>(*this, userId, strong.get());
  }

  void closeUser(const std::string& userId) override {
    for (auto& c : live({userId})) c->close();
  }

  void closeSession(const std::string& userId, const std::string& session, bool allBut) override {
    // With allBut false the matching sessions are closed: (true != false). With allBut true a
    // match gives (true != true) and stays open, while the others give (false != true) and are
    // closed.
    for (auto& c : live({userId}))
      if ((c->session() == session) != allBut) c->close();
  }

  void remove(const std::string& userId, const Connection* c) {
    std::lock_guard lk(mu_);
    auto it = byUser_.find(userId);
    if (it == byUser_.end()) return;
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::weak_ptr<Connection>& w) {
                             // A connection that is already being destroyed no longer locks, so
                             // its entry is removed as expired rather than by address.
                             auto p = w.lock();
                             return !p || p.get() == c;
                           }),
            v.end());
    if (v.empty()) byUser_.erase(it);
  }

 private:
  // A snapshot, so connections are used outside the lock.
  std::vector<std::shared_ptr<Connection>> live(const std::vector<std::string>& userIds) {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lk(mu_);
    // A user id listed twice puts its connections in the result twice, and publish would then send
    // the text twice.
    for (const auto& id : userIds) {
      auto it = byUser_.find(id);
      if (it == byUser_.end()) continue;
      for (auto& w : it->second)
        if (auto p = w.lock()) out.push_back(std::move(p));
    }
    return out;
  }

  std::mutex mu_;
  std::map<std::string, std::vector<std::weak_ptr<Connection>>> byUser_;
};

// Defined here because remove can only be called once LocalFanout is a complete type.
LocalSubscription::~LocalSubscription() { f_.remove(user_, c_); }

}  // namespace

std::unique_ptr<Fanout> makeLocalFanout() { return std::make_unique<LocalFanout>(); }

}  // namespace hinto::realtime
