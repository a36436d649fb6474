// Lending a database's connections to threads: one for SQLite, a small pool for a server.
#include <algorithm>
#include <atomic>

#include "store/db.hpp"

namespace hinto::store {

namespace {
std::atomic<int> gServerConnections{8};

struct Lease {
  const Db* db;
  Connection* c;
};
// The connections this thread holds, at most one per database.
thread_local std::vector<Lease> tLeases;
}  // namespace

void setServerConnections(int n) { gServerConnections = std::max(1, n); }
int serverConnections() { return gServerConnections; }

Db::Db(const std::string& location)
    : location_(location), engine_(isServerUrl(location) ? Engine::Postgres : Engine::Sqlite) {
  max_ = engine_ == Engine::Postgres ? static_cast<std::size_t>(serverConnections()) : 1;
  all_.push_back(engine_ == Engine::Postgres ? openPostgres(location) : openSqlite(location));
  first_ = all_[0].get();
  idle_.push_back(first_);
}

Db::~Db() = default;

void Db::lock() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!idle_.empty()) {
      Connection* c = idle_.back();  // the most recently used: its statements are prepared
      idle_.pop_back();
      lk.unlock();
      tLeases.push_back({this, c});
      return;
    }
    if (all_.size() + opening_ < max_) {
      ++opening_;
      lk.unlock();
      std::unique_ptr<Connection> c;
      try {
        c = openPostgres(location_);
      } catch (...) {
        lk.lock();
        --opening_;
        freed_.notify_one();  // another waiter may try in its place
        throw;
      }
      Connection* raw = c.get();
      lk.lock();
      --opening_;
      all_.push_back(std::move(c));
      lk.unlock();
      tLeases.push_back({this, raw});
      return;
    }
    freed_.wait(lk);
  }
}

void Db::unlock() {
  auto it = std::find_if(tLeases.rbegin(), tLeases.rend(), [this](const Lease& l) { return l.db == this; });
  if (it == tLeases.rend()) return;
  Connection* c = it->c;
  tLeases.erase(std::next(it).base());
  {
    std::lock_guard lk(mu_);
    idle_.push_back(c);
  }
  freed_.notify_one();
}

Connection& Db::conn() {
  for (auto it = tLeases.rbegin(); it != tLeases.rend(); ++it)
    if (it->db == this) return *it->c;
  return *first_;
}

}  // namespace hinto::store
