// The SQLite engine: one file, one writer at a time (BEGIN IMMEDIATE).
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/serial_worker.hpp"
#include "store/db.hpp"

namespace hinto::store {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc, const char* what) {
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

// Compiled statements kept for reuse: parsing a statement cost as much as running it, and every
// request runs the same few. Statements built from a caller's words are many; past the cap they
// are compiled and dropped as before.
class StatementCache {
 public:
  static constexpr std::size_t kMaxTexts = 256;
  ~StatementCache() {
    for (auto& [sql, idle] : idle_)
      for (auto* st : idle) sqlite3_finalize(st);
  }
  sqlite3_stmt* take(sqlite3* db, const std::string& sql) {
    {
      std::lock_guard lk(mu_);
      if (auto it = idle_.find(sql); it != idle_.end() && !it->second.empty()) {
        auto* st = it->second.back();
        it->second.pop_back();
        return st;
      }
    }
    sqlite3_stmt* st = nullptr;
    if (int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                    nullptr);
        rc != SQLITE_OK) {
      sqlite3_finalize(st);
      fail(db, rc, "prepare");
    }
    return st;
  }
  // Back for the next caller, without its bindings or an open read.
  void give(const std::string& sql, sqlite3_stmt* st) {
    if (!st) return;  // the text held no statement
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    std::lock_guard lk(mu_);
    auto it = idle_.find(sql);
    if (it == idle_.end()) {
      if (idle_.size() >= kMaxTexts) {
        sqlite3_finalize(st);
        return;
      }
      it = idle_.emplace(sql, std::vector<sqlite3_stmt*>{}).first;
    }
    it->second.push_back(st);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

class SqliteCursor : public Cursor {
 public:
  SqliteCursor(sqlite3* db, StatementCache& cache, std::string_view sql)
      : db_(db), cache_(cache), sql_(sql), s_(cache.take(db, sql_)) {}
  ~SqliteCursor() override { cache_.give(sql_, s_); }

  void bindInt(int i, std::int64_t v) override { sqlite3_bind_int64(s_, i, v); }
  void bindText(int i, std::string_view v) override {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bindNull(int i) override { sqlite3_bind_null(s_, i); }
  void bindBlob(int i, const void* data, int size) override {
    sqlite3_bind_blob(s_, i, data, size, SQLITE_TRANSIENT);
  }

  bool step() override {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "step");
  }

  bool stepUnlessConstraint() override {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    fail(db_, rc, "step");
  }

  void reset() override { sqlite3_reset(s_); }
  bool empty() const { return s_ == nullptr; }

  std::string text(int col) const override {
    auto p = sqlite3_column_text(s_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string{};
  }
  bool isNull(int col) const override { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  std::int64_t int64(int col) const override { return sqlite3_column_int64(s_, col); }

 private:
  sqlite3* db_;
  StatementCache& cache_;
  std::string sql_;
  sqlite3_stmt* s_ = nullptr;
};

// Copies the write-ahead log back into the database file on a thread of its own, one per file.
// Left to SQLite, the commit that fills the log does it, with its writes and fsyncs, while every
// other writer of the file waits behind it: stalls of tens of milliseconds, several a second,
// under a steady flow of messages. A passive checkpoint blocks neither readers nor writers.
class Checkpointer {
 public:
  explicit Checkpointer(std::string path) : path_(std::move(path)) {}
  ~Checkpointer() {
    stopping_ = true;
    worker_.stop();
    if (db_) sqlite3_close(db_);
  }

  // Called from SQLite after each commit with the pages now in the log.
  static int onCommit(void* self, sqlite3*, const char*, int pages) {
    if (pages >= kPages) static_cast<Checkpointer*>(self)->due();
    return SQLITE_OK;
  }

  // One per file, shared by every connection to it and gone with the last.
  static std::shared_ptr<Checkpointer> forFile(const std::string& path) {
    static std::mutex mu;
    static std::map<std::string, std::weak_ptr<Checkpointer>> all;
    std::lock_guard lk(mu);
    for (auto it = all.begin(); it != all.end();) it = it->second.expired() ? all.erase(it) : std::next(it);
    auto& slot = all[path];
    auto c = slot.lock();
    if (!c) slot = c = std::make_shared<Checkpointer>(path);
    return c;
  }

 private:
  static constexpr int kPages = 1000;  // SQLite's own threshold

  // Commits that fill the log while a checkpoint waits to run ask for no second one.
  void due() {
    if (!pending_.exchange(true)) worker_.post([this] { run(); });
  }

  void run() {
    pending_ = false;
    if (stopping_ || unusable_) return;
    if (!db_) {
      if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        unusable_ = true;  // the committing connections' log then only grows until they close
        return;
      }
      sqlite3_busy_timeout(db_, 0);
    }
    // A connection learns that the file is in WAL mode from reading it; until then the checkpoint
    // does nothing. Busy (another process checkpoints) or failing: the next commit asks again.
    sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  std::string path_;
  sqlite3* db_ = nullptr;  // the worker's own connection, opened at the first checkpoint
  bool unusable_ = false;
  std::atomic<bool> pending_{false}, stopping_{false};
  base::SerialWorker worker_{"checkpoint"};
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(const std::string& path) : checkpointer_(Checkpointer::forFile(path)) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("open " + path + ": " + msg);
    }
    // No busy wait inside SQLite: it would hold the store's lock; the store retries without it.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_extended_result_codes(db_, 1);
    // Replaces SQLite's checkpoint in the committing call.
    sqlite3_wal_hook(db_, &Checkpointer::onCommit, checkpointer_.get());
  }
  ~SqliteConnection() override {
    cache_.reset();
    sqlite3_close(db_);
  }

  Engine engine() const override { return Engine::Sqlite; }
  void exec(std::string_view sql) override {
    if (sql.find(';') == std::string_view::npos) {
      // One statement (BEGIN, COMMIT, ROLLBACK): from the cache like any other.
      SqliteCursor c(db_, *cache_, sql);
      if (!c.empty())
        while (c.step()) {
        }
      return;
    }
    char* err = nullptr;
    std::string s(sql);
    if (int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
      sqlite3_free(err);
      fail(db_, rc, "sql");
    }
  }
  std::unique_ptr<Cursor> prepare(std::string_view sql) override {
    return std::make_unique<SqliteCursor>(db_, *cache_, sql);
  }
  std::int64_t changes() override { return sqlite3_changes(db_); }
  std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  void begin() override { exec("BEGIN IMMEDIATE"); }
  sqlite3* sqliteHandle() override { return db_; }

 private:
  std::shared_ptr<Checkpointer> checkpointer_;  // outlives db_, whose hook points at it
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_ = std::make_unique<StatementCache>();
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

bool isServerUrl(std::string_view location) {
  return location.starts_with("postgres://") || location.starts_with("postgresql://");
}

}  // namespace hinto::store
