// Fan-out across instances sharing one PostgreSQL database. A publish hands the text to this
// instance's sockets at once and writes one event row whose id goes out by NOTIFY; every other
// instance LISTENs, reads the row by id and hands it to its own sockets. A listener that loses its
// connection opens a new one, listens again and replays the rows it has not seen yet.
#include <libpq-fe.h>
#include <poll.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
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
    PgResult r(PQexec(pub_,
                      "CREATE TABLE IF NOT EXISTS realtime_events(id BIGSERIAL PRIMARY KEY, instance TEXT NOT NULL, "
                      "kind TEXT NOT NULL, users TEXT NOT NULL, body TEXT NOT NULL, at BIGINT NOT NULL)"));
    if (!r.ok()) throw std::runtime_error(std::string("realtime events table: ") + PQerrorMessage(pub_));
    listener_ = std::thread([this] { listen(); });
  }

  ~ServerFanout() override {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    PQfinish(pub_);
  }

  void publish(const std::vector<std::string>& userIds, const std::string& text) override {
    if (userIds.empty()) return;
    local_->publish(userIds, text);
    share("send", userIds, text);
  }

  std::unique_ptr<Subscription> subscribe(const std::string& userId, std::weak_ptr<Connection> c) override {
    return local_->subscribe(userId, std::move(c));
  }

  void closeUser(const std::string& userId) override {
    local_->closeUser(userId);
    share("close", {userId}, "");
  }

 private:
  PGconn* open() {
    PGconn* c = PQconnectdb(url_.c_str());
    if (PQstatus(c) == CONNECTION_OK) return c;
    PQfinish(c);
    return nullptr;
  }

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Writes the event and announces its id in one statement, so the notice goes out only once the
  // row is there to read. A failed write is tried once more on a fresh connection.
  void share(const char* kind, const std::vector<std::string>& userIds, const std::string& text) {
    std::lock_guard lk(pubMu_);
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
                              "VALUES($1,$2,$3,$4,$5) RETURNING id) SELECT pg_notify($6, e.id || ' ' || $1) FROM e",
                              6, nullptr, values, nullptr, nullptr, 0));
      if (r.ok()) {
        prune();
        return;
      }
      std::cerr << "hinto-service: realtime event not shared: " << PQerrorMessage(pub_);
    }
  }

  void prune() {
    auto now = Clock::now();
    if (now - lastPrune_ < std::chrono::seconds(10)) return;
    lastPrune_ = now;
    auto cutoff = std::to_string(nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(kKeepEvents).count());
    const char* v[] = {cutoff.c_str()};
    PgResult r(PQexecParams(pub_, "DELETE FROM realtime_events WHERE at < $1", 1, nullptr, v, nullptr, nullptr, 0));
  }

  void deliver(const std::string& kind, const std::string& users, const std::string& body) {
    auto ids = split(users);
    if (kind == "close") {
      for (const auto& id : ids) local_->closeUser(id);
    } else {
      local_->publish(ids, body);
    }
  }

  // Reads events of other instances: one by id, or every one after `after` when catching up.
  void readEvents(PGconn* c, const char* sql, const std::string& arg) {
    const char* v[] = {arg.c_str(), instance_.c_str()};
    PgResult r(PQexecParams(c, sql, 2, nullptr, v, nullptr, nullptr, 0));
    if (!r.ok()) return;
    for (int i = 0; i < PQntuples(r.r); ++i) {
      lastSeen_ = std::max<std::int64_t>(lastSeen_, std::strtoll(PQgetvalue(r.r, i, 0), nullptr, 10));
      deliver(PQgetvalue(r.r, i, 1), PQgetvalue(r.r, i, 2), PQgetvalue(r.r, i, 3));
    }
  }

  void listen() {
    PGconn* c = nullptr;
    auto backoff = std::chrono::milliseconds(100);
    bool caughtUp = true, started = false;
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
        if (!caughtUp || !started) {
          // Listening again: what other instances published meanwhile is still in the table.
          if (!started) {
            PgResult r(PQexec(c, "SELECT COALESCE(MAX(id), 0) FROM realtime_events"));
            if (r.ok()) lastSeen_ = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
          } else {
            readEvents(c,
                       "SELECT id, kind, users, body FROM realtime_events WHERE id > $1 AND instance <> $2 "
                       "ORDER BY id",
                       std::to_string(lastSeen_));
          }
          caughtUp = true;
          started = true;
        }
      }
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
        if (space == std::string::npos || payload.substr(space + 1) == instance_) continue;
        readEvents(c, "SELECT id, kind, users, body FROM realtime_events WHERE id = $1 AND instance <> $2",
                   payload.substr(0, space));
      }
    }
    PQfinish(c);
  }

  std::string url_;
  std::unique_ptr<Fanout> local_;
  std::string instance_;
  std::mutex pubMu_;
  PGconn* pub_ = nullptr;
  Clock::time_point lastPrune_{};
  std::int64_t lastSeen_ = 0;  // listener thread only
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

}  // namespace

std::unique_ptr<Fanout> makeServerFanout(const std::string& url) { return std::make_unique<ServerFanout>(url); }

}  // namespace hinto::realtime
