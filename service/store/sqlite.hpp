#pragma once
// Thin RAII wrapper over the SQLite C API. Unexpected SQLite failures throw std::runtime_error;
// the store turns expected outcomes (not found, constraint) into values.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace hinto::store {

// The database cannot take the work now: another process holds its lock, the disk is full or the
// file is read-only. Callers answer "try again later" rather than failing as a fault.
class Unavailable : public std::runtime_error {
 public:
  enum class Kind { Busy, Full, ReadOnly };
  Unavailable(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  Kind kind;
};

// Throws Unavailable for the result codes that mean "not now", else std::runtime_error.
[[noreturn]] void fail(sqlite3* db, int rc, const char* what);

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::optional<std::string>& v);
  Stmt& bindBlob(int i, const void* data, int size);
  // Binds the values to parameters 1..N in order.
  template <class... T>
  Stmt& bindAll(const T&... v) {
    int i = 0;
    (bind(++i, v), ...);
    return *this;
  }

  bool step();       // true while a row is available
  int stepStatus();  // raw result code for constraint handling (Unavailable still throws)
  void run();        // step to completion
  void reset();      // ends the read so the connection can write
  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::int64_t int64(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
  std::int64_t changes() const;
  std::int64_t lastInsertId() const;
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Runs the body inside BEGIN IMMEDIATE … COMMIT, rolling back when it throws.
template <class F>
auto transaction(Db& db, F&& body) {
  db.exec("BEGIN IMMEDIATE");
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

}  // namespace hinto::store
