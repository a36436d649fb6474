// The /ws protocol: each socket subscribes to its player's events; what a socket sends (presence,
// typing, read markers) is handled in arrival order on one worker thread, away from the network.
#include "features/sockets.hpp"

#include "features/common.hpp"

namespace hinto::features {

SocialSockets::SocialSockets(Social& social, SessionCheck sessionLive)
    : social_(social), sessionLive_(std::move(sessionLive)), worker_([this] { work(); }) {}

SocialSockets::~SocialSockets() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void SocialSockets::post(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void SocialSockets::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception&) {
      // A failed lookup drops that one message; the socket and the others go on.
    }
  }
}

void SocialSockets::opened(const std::shared_ptr<realtime::Connection>& c, const std::string& userId) {
  auto sub = social_.fanout.subscribe(userId, c);
  {
    std::lock_guard lk(mu_);
    subs_[c.get()] = std::move(sub);
  }
  post([this, c, userId] {
    if (social_.store.connectSocket(userId, nowMs())) social_.announcePresence(userId);
    // Signed out or revoked between the token check and the subscription: its close missed it.
    if (!sessionLive_(userId, c->session())) c->close();
  });
}

void SocialSockets::closed(const std::shared_ptr<realtime::Connection>& c, const std::string& userId) {
  std::unique_ptr<realtime::Subscription> sub;
  {
    std::lock_guard lk(mu_);
    auto it = subs_.find(c.get());
    if (it != subs_.end()) {
      sub = std::move(it->second);
      subs_.erase(it);
    }
  }
  sub.reset();
  post([this, userId] {
    if (social_.store.disconnectSocket(userId, nowMs())) social_.announcePresence(userId);
  });
}

void SocialSockets::received(const std::shared_ptr<realtime::Connection>& c, const std::string& userId,
                             std::string text) {
  post([this, c, userId, text = std::move(text)] {
    // What a socket of a revoked session sent before its close went through counts for nothing.
    if (!sessionLive_(userId, c->session())) return c->close();
    handle(userId, text);
  });
}

namespace {
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxGameBytes = 200;

std::optional<std::string> idMember(const json& m, const char* name) {
  auto it = m.find(name);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  auto v = it->get<std::string>();
  if (v.empty() || v.size() > kMaxIdBytes) return std::nullopt;
  return v;
}
}  // namespace

void SocialSockets::handle(const std::string& me, const std::string& text) {
  auto m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  auto type = m.find("type");
  if (type == m.end() || !type->is_string()) return;
  const std::string& t = type->get_ref<const std::string&>();
  auto& store = social_.store;
  if (t == "presence") {
    auto g = m.find("game");
    std::optional<std::string> game;
    if (g != m.end() && g->is_string()) {
      std::string name = trim(g->get<std::string>());
      if (name.size() > kMaxGameBytes) return;
      if (!name.empty()) game = name;
    } else if (g != m.end() && !g->is_null()) {
      return;
    }
    if (store.setGame(me, game, nowMs())) social_.announcePresence(me);
  } else if (t == "typing") {
    auto to = idMember(m, "to");
    if (!to || *to == me || !store.areFriends(me, *to)) return;
    social_.publish({*to}, json{{"type", "typing"}, {"from", me}});
  } else if (t == "read") {
    auto from = idMember(m, "from");
    if (!from || *from == me) return;
    // With read receipts off the count goes, but the peer learns nothing.
    auto receipt = m.find("receipt");
    bool tellPeer = receipt == m.end() || !receipt->is_boolean() || receipt->get<bool>();
    std::lock_guard order(social_.orderMu);
    if (tellPeer) {
      if (store.markDirectRead(me, *from) > 0 && !store.blockedEitherWay(me, *from))
        social_.publish({*from}, json{{"type", "read"}, {"by", me}});
    } else {
      store.markDirectSeen(me, *from);
    }
    social_.publish({me}, json{{"type", "unread_cleared"}, {"userId", *from}});
  } else if (t == "group_read") {
    auto groupId = idMember(m, "groupId");
    if (!groupId || !store.isMember(*groupId, me)) return;
    std::lock_guard order(social_.orderMu);
    store.markGroupRead(*groupId, me);
    social_.publish({me}, json{{"type", "unread_cleared"}, {"groupId", *groupId}});
  } else if (t == "group_typing") {
    auto groupId = idMember(m, "groupId");
    if (!groupId || !store.isMember(*groupId, me)) return;
    auto p = store.person(me);
    std::vector<std::string> others;
    for (auto& id : store.memberIds(*groupId))
      if (id != me) others.push_back(id);
    social_.publish(others, json{{"type", "group_typing"}, {"groupId", *groupId}, {"fromName", p ? p->displayName : ""}});
  }
}

}  // namespace hinto::features
