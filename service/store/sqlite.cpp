#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace hinto::store {

void fail(sqlite3* db, int rc, const char* what) {
  std::string text = std::string(what) + ": " + sqlite3_errmsg(db);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw Unavailable(Unavailable::Kind::Busy, text);
    case SQLITE_FULL:
      throw Unavailable(Unavailable::Kind::Full, text);
    case SQLITE_READONLY:
      throw Unavailable(Unavailable::Kind::ReadOnly, text);
    default:
      throw std::runtime_error(text);
  }
}

namespace {
bool notNow(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_READONLY;
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s_, nullptr); rc != SQLITE_OK)
    fail(db, rc, "prepare");
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Stmt& Stmt::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(s_, i, v);
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
  sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind(int i, const std::optional<std::string>& v) {
  if (v) return bind(i, std::string_view(*v));
  sqlite3_bind_null(s_, i);
  return *this;
}

Stmt& Stmt::bindBlob(int i, const void* data, int size) {
  sqlite3_bind_blob(s_, i, data, size, SQLITE_TRANSIENT);
  return *this;
}

int Stmt::stepStatus() {
  int rc = sqlite3_step(s_);
  if (notNow(rc)) fail(db_, rc, "step");
  return rc;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, "step");
}

void Stmt::reset() { sqlite3_reset(s_); }

void Stmt::run() {
  while (step()) {
  }
}

std::string Stmt::text(int col) const {
  auto p = sqlite3_column_text(s_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
           : std::string{};
}

std::optional<std::string> Stmt::optText(int col) const {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(s_, col); }

Db::Db(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("open " + path + ": " + msg);
  }
  // No busy wait inside SQLite: it would hold the store's lock; the store retries without it.
  sqlite3_busy_timeout(db_, 0);
  sqlite3_extended_result_codes(db_, 1);
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(std::string_view sql) {
  char* err = nullptr;
  std::string s(sql);
  if (int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
    sqlite3_free(err);
    fail(db_, rc, "sql");
  }
}

std::int64_t Db::changes() const { return sqlite3_changes(db_); }

std::int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace hinto::store
