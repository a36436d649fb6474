// The /ws protocol: each socket subscribes to its player's events; what a socket sends (presence,
// typing, read markers) is handled in arrival order on one worker thread, away from the network.
// A socket starts with what its player missed since the event number it names, then "sync".
#include "features/sockets.hpp"

#include <iostream>

#include "features/common.hpp"

namespace hinto::features {

namespace {

std::int64_t seqOf(const std::string& text) {
  auto at = text.rfind("\"seq\":");
  return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + 6, nullptr, 10);
}

// Stands for the socket in the fan-out. Until the backlog has gone out, live events wait here;
// after it, numbered events the backlog already held are not sent twice.
class Gate : public realtime::Connection {
 public:
  explicit Gate(std::shared_ptr<realtime::Connection> socket) : socket_(std::move(socket)) {}

  void send(std::string text) override {
    {
      std::lock_guard lk(mu_);
      if (!open_) {
        held_.push_back(std::move(text));
        return;
      }
      auto seq = seqOf(text);
      if (seq != 0 && seq <= through_) return;
    }
    socket_->send(std::move(text));
  }
  void close() override { socket_->close(); }
  std::string session() const override { return socket_->session(); }

  // The backlog up to `through` has been sent: what waited goes out, less what it already held.
  void open(std::int64_t through) {
    std::lock_guard lk(mu_);
    through_ = through;
    for (auto& t : held_) {
      auto seq = seqOf(t);
      if (seq == 0 || seq > through) socket_->send(std::move(t));
    }
    held_.clear();
    open_ = true;
  }

 private:
  std::shared_ptr<realtime::Connection> socket_;
  std::mutex mu_;
  bool open_ = false;
  std::int64_t through_ = 0;
  std::vector<std::string> held_;
};

}  // namespace

SocialSockets::SocialSockets(Social& social, SessionCheck sessionLive)
    : social_(social), sessionLive_(std::move(sessionLive)), worker_([this] { work(); }) {}

SocialSockets::~SocialSockets() { stop(); }

void SocialSockets::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::map<const realtime::Connection*, Subscribed> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(subs_);
  }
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

void SocialSockets::opened(const std::shared_ptr<realtime::Connection>& c, const std::string& userId,
                           std::optional<std::int64_t> resumeAfter) {
  auto gate = std::make_shared<Gate>(c);
  auto sub = social_.fanout.subscribe(userId, gate);
  {
    std::lock_guard lk(mu_);
    subs_[c.get()] = Subscribed{gate, std::move(sub)};
  }
  // Subscribed first, then read: an event is either in the backlog or waits at the gate (or both).
  std::int64_t through = 0;
  try {
    auto backlog = social_.store.eventsAfter(userId, resumeAfter.value_or(0), social_.replay.maxEvents);
    bool resumed = resumeAfter && backlog.complete;
    if (resumed)
      for (const auto& [seq, body] : backlog.events) c->send(realtime::withSeq(body, seq));
    through = backlog.latest;
    c->send(json{{"type", "sync"}, {"seq", backlog.latest}, {"reset", resumeAfter.has_value() && !resumed}}.dump());
  } catch (const std::exception& e) {
    // Without its backlog the socket cannot promise the order: it ends, and the client comes back.
    std::cerr << "hinto-service: socket backlog not read: " << e.what() << "\n";
    c->close();
  }
  gate->open(through);
  post([this, c, userId] {
    if (social_.store.connectSocket(userId, nowMs())) social_.announcePresence(userId);
    // Signed out or revoked between the token check and the subscription: its close missed it.
    if (!sessionLive_(userId, c->session())) c->close();
  });
}

void SocialSockets::closed(const std::shared_ptr<realtime::Connection>& c, const std::string& userId) {
  Subscribed gone;
  {
    std::lock_guard lk(mu_);
    auto it = subs_.find(c.get());
    if (it != subs_.end()) {
      gone = std::move(it->second);
      subs_.erase(it);
    }
  }
  gone.sub.reset();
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
