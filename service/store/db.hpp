#pragma once
// One database connection behind a small interface, with two engines: an SQLite file (one machine)
// and a PostgreSQL server (several instances sharing one database). Statements are written once,
// in the dialect both accept; the PostgreSQL engine rewrites the few spellings that differ
// (placeholders, INSERT OR IGNORE, two-argument MAX, instr). Unexpected failures throw
// std::runtime_error; expected outcomes (not found, constraint) are values.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace hinto::store {

// The database cannot take the work now: another process holds its lock, the disk is full, the
// file is read-only or the server is out of reach. Callers answer "try again later".
class Unavailable : public std::runtime_error {
 public:
  enum class Kind { Busy, Full, ReadOnly };
  Unavailable(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  Kind kind;
};

enum class Engine { Sqlite, Postgres };

// True for a connection URL (postgres:// or postgresql://) rather than a file path.
bool isServerUrl(std::string_view location);

// One prepared statement of an engine.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual void bindInt(int i, std::int64_t v) = 0;
  virtual void bindText(int i, std::string_view v) = 0;
  virtual void bindNull(int i) = 0;
  virtual void bindBlob(int i, const void* data, int size) = 0;
  virtual bool step() = 0;
  virtual bool stepUnlessConstraint() = 0;  // false when a constraint refused the change
  virtual void reset() = 0;
  virtual std::string text(int col) const = 0;
  virtual bool isNull(int col) const = 0;
  virtual std::int64_t int64(int col) const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Engine engine() const = 0;
  virtual void exec(std::string_view sql) = 0;
  virtual std::unique_ptr<Cursor> prepare(std::string_view sql) = 0;
  virtual std::int64_t changes() = 0;
  virtual std::int64_t lastInsertId() = 0;
  // Starts a transaction that writers on every connection take in turn.
  virtual void begin() = 0;
  virtual sqlite3* sqliteHandle() { return nullptr; }
};

std::unique_ptr<Connection> openSqlite(const std::string& path);
std::unique_ptr<Connection> openPostgres(const std::string& url);

class Stmt {
 public:
  explicit Stmt(std::unique_ptr<Cursor> c) : c_(std::move(c)) {}

  Stmt& bind(int i, std::int64_t v) {
    c_->bindInt(i, v);
    return *this;
  }
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, std::string_view v) {
    c_->bindText(i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, std::string_view(*v));
    c_->bindNull(i);
    return *this;
  }
  Stmt& bindBlob(int i, const void* data, int size) {
    c_->bindBlob(i, data, size);
    return *this;
  }
  // Binds the values to parameters 1..N in order.
  template <class... T>
  Stmt& bindAll(const T&... v) {
    int i = 0;
    (bind(++i, v), ...);
    return *this;
  }

  bool step() { return c_->step(); }  // true while a row is available
  bool runUnlessConstraint() { return c_->stepUnlessConstraint(); }
  void run() {
    while (step()) {
    }
  }
  void reset() { c_->reset(); }  // ends the read so the connection can write
  std::string text(int col) const { return c_->text(col); }
  std::optional<std::string> optText(int col) const {
    if (c_->isNull(col)) return std::nullopt;
    return c_->text(col);
  }
  std::int64_t int64(int col) const { return c_->int64(col); }

 private:
  std::unique_ptr<Cursor> c_;
};

// How many connections a store keeps to a database server at most (SQLite: always one).
void setServerConnections(int n);
int serverConnections();

// A database: one SQLite connection, or a small pool of connections to a server. lock() lends the
// calling thread a connection until unlock(): every statement in between (a transaction among
// them) runs on that one connection. With one connection callers take turns; with a pool they
// wait only when every connection is lent. Without lock() the first connection is used, which is
// for single-threaded work (start-up, migrations, tests).
class Db {
 public:
  // A connection URL opens the server; anything else is an SQLite file, created when missing.
  explicit Db(const std::string& location);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void lock();
  void unlock();

  Engine engine() const { return engine_; }
  void exec(std::string_view sql) { conn().exec(sql); }
  Stmt prepare(std::string_view sql) { return Stmt(conn().prepare(sql)); }
  std::int64_t changes() { return conn().changes(); }
  std::int64_t lastInsertId() { return conn().lastInsertId(); }
  void begin() { conn().begin(); }
  sqlite3* handle() { return conn().sqliteHandle(); }  // SQLite only

  // A lockable that lends the connection: std::lock_guard over it holds one for a scope.
  class Turn {
   public:
    explicit Turn(Db& db) : db_(db) {}
    void lock() { db_.lock(); }
    void unlock() { db_.unlock(); }

   private:
    Db& db_;
  };

 private:
  Connection& conn();

  std::string location_;
  Engine engine_;
  std::size_t max_ = 1;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> all_;  // the first opened at once, the others on demand
  Connection* first_ = nullptr;
  std::vector<Connection*> idle_;
  std::size_t opening_ = 0;
};

// Runs the body inside one writing transaction, rolling back when it throws.
template <class F>
auto transaction(Db& db, F&& body) {
  db.begin();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      db.exec("COMMIT");
    } else {
      auto r = body();
      db.exec("COMMIT");
      return r;
    }
  } catch (...) {
    try {
      db.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// Server schemas: applies the migrations not yet applied, each in its own transaction, recording
// how many ran under `component`. An advisory lock makes instances that start together take turns.
void migrateServer(Db& db, const std::string& component, const std::vector<std::string>& migrations);

// The server spelling of a statement written for SQLite.
std::string serverSql(std::string_view sqliteSql);

// The server spelling of an SQLite table definition: 64-bit integers, generated keys, byte strings.
std::string serverDdl(std::string_view sqliteDdl);

}  // namespace hinto::store
