// Fan-out across instances sharing one PostgreSQL database. A publish writes one event row whose
// id goes out by NOTIFY; every instance LISTENs and hands the events to its own sockets in the
// order the notices arrive (the order the rows were committed), its own events from memory and
// the others' read by id. So a player's socket sees two events in the order they were published
// even when they were published through different instances. A listener that loses its connection
// opens a new one, listens again and replays the rows it has not seen yet.
#include <libpq-fe.h>
#include <poll.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "realtime/fanout.hpp"

namespace hinto::realtime {

namespace {

using Clock = std::chrono::steady_clock;

#define HINTO_CHANNEL "hinto_events"
constexpr const char* kChannel = HINTO_CHANNEL;
constexpr auto kKeepEvents = std::chrono::seconds(120);  // replay window after a lost connection

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(part);
  return out;
}

std::string randomInstanceId() {
  unsigned char b[8];
  randombytes_buf(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (auto c : b) out += hex[c >> 4], out += hex[c & 15];
  return out;
}

struct PgResult {
  PGresult* r;
  explicit PgResult(PGresult* p) : r(p) {}
  ~PgResult() { PQclear(r); }
  bool ok() const {
    auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
};

class ServerFanout : public Fanout {
 public:
  explicit ServerFanout(std::string url) : url_(std::move(url)), local_(makeLocalFanout()), instance_(randomInstanceId()) {
    std::lock_guard lk(pubMu_);
    pub_ = open();
    if (!pub_) throw std::runtime_error("the database server cannot be reached for realtime events");
    // Instances starting together on a fresh database take turns: two concurrent CREATE TABLE IF
    // NOT EXISTS can both find no table and one then fails. One PQexec is one transaction, so the
    // lock is held until the table is there.
    PgResult r(PQexec(pub_,
                      "SELECT pg_advisory_xact_lock(74210003);"
                      "CREATE TABLE IF NOT EXISTS realtime_events(id BIGSERIAL PRIMARY KEY, instance TEXT NOT NULL, "
                      "kind TEXT NOT NULL, users TEXT NOT NULL, body TEXT NOT NULL, at BIGINT NOT NULL)"));
    if (!r.ok()) throw std::runtime_error(std::string("realtime events table: ") + PQerrorMessage(pub_));
    // Events from here on are this instance's to deliver: the listener's first connection
    // replays whatever is published before it listens.
    PgResult last(PQexec(pub_, "SELECT COALESCE(MAX(id), 0) FROM realtime_events"));
    if (!last.ok()) throw std::runtime_error(std::string("realtime events: ") + PQerrorMessage(pub_));
    lastSeen_ = std::strtoll(PQgetvalue(last.r, 0, 0), nullptr, 10);
    listener_ = std::thread([this] { listen(); });
  }

  ~ServerFanout() override {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    PQfinish(pub_);
  }

  void publish(const std::vector<std::string>& userIds, const std::string& text) override {
    if (userIds.empty()) return;
    std::lock_guard lk(pubMu_);  // the listener finds the event in pending_ once the notice arrives
    if (auto id = share("send", userIds, text)) pending_[id] = {userIds, text};
    else local_->publish(userIds, text);  // not shared: this instance's sockets still get it
  }

  std::unique_ptr<Subscription> subscribe(const std::string& userId, std::weak_ptr<Connection> c) override {
    return local_->subscribe(userId, std::move(c));
  }

  void closeUser(const std::string& userId) override {
    local_->closeUser(userId);
    std::lock_guard lk(pubMu_);
    share("close", {userId}, "");
  }

  // The other instances learn which sockets go from the body: "only KEY" or "but KEY".
  void closeSession(const std::string& userId, const std::string& session, bool allBut) override {
    local_->closeSession(userId, session, allBut);
    std::lock_guard lk(pubMu_);
    share("close", {userId}, (allBut ? "but " : "only ") + session);
  }

 private:
  PGconn* open() {
    PGconn* c = PQconnectdb(url_.c_str());
    if (PQstatus(c) == CONNECTION_OK) {
      PgResult quiet(PQexec(c, "SET client_min_messages=warning"));  // no notice per start on stderr
      return c;
    }
    PQfinish(c);
    return nullptr;
  }

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Writes the event and announces its id in one statement, so the notice goes out only once the
  // row is there to read; answers the id, or 0 when it could not be written (tried once more on a
  // fresh connection). Called with pubMu_ held.
  std::int64_t share(const char* kind, const std::vector<std::string>& userIds, const std::string& text) {
    auto users = joined(userIds);
    auto at = std::to_string(nowMs());
    const char* values[] = {instance_.c_str(), kind, users.c_str(), text.c_str(), at.c_str(), kChannel};
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!pub_ || PQstatus(pub_) != CONNECTION_OK) {
        PQfinish(pub_);
        pub_ = open();
        if (!pub_) continue;
      }
      PgResult r(PQexecParams(pub_,
                              "WITH e AS (INSERT INTO realtime_events(instance, kind, users, body, at) "
                              "VALUES($1,$2,$3,$4,$5) RETURNING id) SELECT e.id, pg_notify($6, e.id || ' ' || $1) FROM e",
                              6, nullptr, values, nullptr, nullptr, 0));
      if (r.ok() && PQntuples(r.r) == 1) return std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
      std::cerr << "hinto-service: realtime event not shared: " << PQerrorMessage(pub_);
    }
    return 0;
  }

  // On the listener's connection: publishes, which take turns in stored order, never wait for it.
  void prune(PGconn* c) {
    auto now = Clock::now();
    if (now - lastPrune_ < std::chrono::seconds(10)) return;
    lastPrune_ = now;
    auto cutoff = std::to_string(nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(kKeepEvents).count());
    const char* v[] = {cutoff.c_str()};
    PgResult r(PQexecParams(c, "DELETE FROM realtime_events WHERE at < $1", 1, nullptr, v, nullptr, nullptr, 0));
  }

  void deliver(const std::string& kind, const std::string& users, const std::string& body) {
    auto ids = split(users);
    if (kind == "close") {
      auto space = body.find(' ');
      for (const auto& id : ids) {
        if (space == std::string::npos) local_->closeUser(id);
        else local_->closeSession(id, body.substr(space + 1), body.compare(0, space, "but") == 0);
      }
    } else {
      local_->publish(ids, body);
    }
  }

  // Reads events: one by id, or every one after `after` when catching up. This instance's own
  // events are delivered from memory when they are still there.
  void readEvents(PGconn* c, const char* sql, std::int64_t arg) {
    auto a = std::to_string(arg);
    const char* v[] = {a.c_str()};
    PgResult r(PQexecParams(c, sql, 1, nullptr, v, nullptr, nullptr, 0));
    if (!r.ok()) return;
    for (int i = 0; i < PQntuples(r.r); ++i) {
      std::int64_t id = std::strtoll(PQgetvalue(r.r, i, 0), nullptr, 10);
      lastSeen_ = std::max(lastSeen_, id);
      // Own closes happened at once; own sends come from memory unless they were forgotten.
      if (PQgetvalue(r.r, i, 4) == instance_ && (std::string_view(PQgetvalue(r.r, i, 1)) == "close" || deliverOwn(id)))
        continue;
      deliver(PQgetvalue(r.r, i, 1), PQgetvalue(r.r, i, 2), PQgetvalue(r.r, i, 3));
    }
  }

  bool deliverOwn(std::int64_t id) {
    Pending p;
    {
      std::lock_guard lk(pubMu_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      p = std::move(it->second);
      pending_.erase(it);
    }
    local_->publish(p.users, p.text);
    return true;
  }

  // Own events whose notice never came (the listener was reconnecting) were replayed from the table.
  void forgetPendingUpTo(std::int64_t id) {
    std::lock_guard lk(pubMu_);
    pending_.erase(pending_.begin(), pending_.upper_bound(id));
  }

  void listen() {
    PGconn* c = nullptr;
    auto backoff = std::chrono::milliseconds(100);
    bool caughtUp = false;
    while (!stop_) {
      if (!c || PQstatus(c) != CONNECTION_OK) {
        PQfinish(c);
        c = open();
        if (c) {
          PgResult r(PQexec(c, "LISTEN " HINTO_CHANNEL));
          if (!r.ok()) {
            PQfinish(c);
            c = nullptr;
          }
        }
        if (!c) {
          caughtUp = false;
          std::this_thread::sleep_for(backoff);
          backoff = std::min(backoff * 2, std::chrono::milliseconds(2000));
          continue;
        }
        backoff = std::chrono::milliseconds(100);
        if (!caughtUp) {
          // Listening (again): what was published meanwhile is still in the table.
          readEvents(c, "SELECT id, kind, users, body, instance FROM realtime_events WHERE id > $1 ORDER BY id",
                     lastSeen_);
          forgetPendingUpTo(lastSeen_);
          caughtUp = true;
        }
      }
      prune(c);
      pollfd p{PQsocket(c), POLLIN, 0};
      if (::poll(&p, 1, 200) < 0) continue;
      if (!PQconsumeInput(c)) {
        caughtUp = false;
        continue;
      }
      while (PGnotify* n = PQnotifies(c)) {
        std::string payload = n->extra;
        PQfreemem(n);
        auto space = payload.find(' ');
        if (space == std::string::npos) continue;
        std::int64_t id = std::strtoll(payload.c_str(), nullptr, 10);
        if (payload.substr(space + 1) == instance_ && deliverOwn(id)) {
          lastSeen_ = std::max(lastSeen_, id);
          continue;
        }
        readEvents(c, "SELECT id, kind, users, body, instance FROM realtime_events WHERE id = $1", id);
      }
    }
    PQfinish(c);
  }

  std::string url_;
  std::unique_ptr<Fanout> local_;
  std::string instance_;
  struct Pending {
    std::vector<std::string> users;
    std::string text;
  };
  std::mutex pubMu_;
  std::map<std::int64_t, Pending> pending_;  // own events shared but not yet delivered here
  PGconn* pub_ = nullptr;
  Clock::time_point lastPrune_{};  // listener thread only
  std::int64_t lastSeen_ = 0;  // listener thread only, once started
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

}  // namespace

std::unique_ptr<Fanout> makeServerFanout(const std::string& url) { return std::make_unique<ServerFanout>(url); }

}  // namespace hinto::realtime
