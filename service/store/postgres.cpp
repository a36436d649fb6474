// The PostgreSQL engine: statements prepared once per connection, values exchanged as text
// (byte strings as bytea), writers taking one advisory lock per transaction so that several
// instances keep the one-writer-at-a-time order the store's read-then-write steps rely on.
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <vector>

#include "store/db.hpp"

namespace hinto::store {

namespace {

// Lets SQL written for SQLite run on a PostgreSQL server through libpq. PgConnection::prepare
// translates a new statement with serverSql, has the server prepare it and hands out a PgCursor
// holding its name and parameter count. The cursor collects bound values, sends them at its first
// step and then walks the complete result in memory. Both use the same PGconn, so a cursor must
// not outlive its connection. Errors that are thrown for a failed statement come from failWith,
// which sorts them by SQLSTATE. migrateServer upgrades the schema under a lock of its own.
constexpr Oid kByteaOid = 17;
constexpr Oid kBoolOid = 16;
// Arbitrary constants naming the two advisory locks.
constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock(74210001)";
// Belongs to the session, not to a transaction, because the run it guards spans several
// transactions.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(74210002)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(74210002)";

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Index just past the parenthesis that closes the one opening at `open`, or npos.
std::size_t closing(std::string_view s, std::size_t open) {
  int depth = 0;
  // Literals are skipped whole, so a parenthesis inside one does not change the depth. For
  // "MAX(a,(b))" with open at 3 the depth goes 1, 2, 1, 0 and the result is 10.
  for (auto i = open; i < s.size(); ++i) {
    if (s[i] == '\'') {
      i = s.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Tells the scalar MAX(a, b) from the aggregate MAX(x). Commas in nested parentheses do not count:
// "f(a,b)" gives false, "a,f(b)" true.
bool hasTopLevelComma(std::string_view inner) {
  int depth = 0;
  for (char c : inner) {
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == ',' && depth == 0) return true;
  }
  return false;
}

}  // namespace

namespace {
// `next` counts the plain placeholders seen so far, across the nested parts of one statement.
std::string rewrite(std::string_view in, int& next, bool& ignore) {
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == '\'') {  // string literals pass unchanged
      auto end = in.find('\'', i + 1);
      end = end == std::string_view::npos ? in.size() : end + 1;
      out.append(in.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '?') {
      // An explicit ?3 becomes $3 and leaves the counter alone; plain ones are numbered in order,
      // so "a=? AND b=?" becomes "a=$1 AND b=$2".
      std::size_t j = i + 1;
      while (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) ++j;
      out += '$';
      if (j > i + 1) out.append(in.substr(i + 1, j - i - 1));
      else out += std::to_string(++next);
      i = j;
      continue;
    }
    bool wordStart = i == 0 || !isWordChar(in[i - 1]);
    if (wordStart && in.substr(i, 10) == "OR IGNORE ") {
      // Dropped here and only flagged, because the replacement clause belongs at the end of the
      // statement, where serverSql adds it.
      ignore = true;
      i += 10;
      continue;
    }
    if (wordStart && in.substr(i, 6) == "instr(") {
      out += "strpos(";
      i += 6;
      continue;
    }
    if (wordStart && (in.substr(i, 4) == "MAX(" || in.substr(i, 4) == "max(")) {
      auto end = closing(in, i + 3);
      // end lies one past the closing parenthesis, so end - i - 5 is the length of the arguments
      // alone: 3 for "MAX(a,?)" at i = 0.
      if (end != std::string_view::npos && hasTopLevelComma(in.substr(i + 4, end - i - 5))) {
        out += "GREATEST(";
        // One character longer than the slice tested above, so the recursion copies the closing
        // parenthesis too. Sharing next keeps the numbering going after the call.
        out += rewrite(in.substr(i + 4, end - i - 4), next, ignore);
        i = end;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}
}  // namespace

// The server spelling of a statement written for SQLite: numbered placeholders, ON CONFLICT DO
// NOTHING for INSERT OR IGNORE, GREATEST for the two-argument MAX, strpos for instr.
std::string serverSql(std::string_view in) {
  int next = 0;
  bool ignore = false;
  auto out = rewrite(in, next, ignore);
  // A trailing semicolon has to go first, or the clause would land behind the end of the
  // statement.
  if (ignore) {
    while (!out.empty() && (out.back() == ';' || std::isspace(static_cast<unsigned char>(out.back())))) out.pop_back();
    out += " ON CONFLICT DO NOTHING";
  }
  return out;
}

std::string serverDdl(std::string_view sqliteDdl) {
  std::string s(sqliteDdl);
  // Must run before the plain INTEGER rule, which would otherwise make the key a BIGINT with no
  // sequence to assign ids.
  s = std::regex_replace(s, std::regex(R"(\bINTEGER PRIMARY KEY\b)"), "BIGSERIAL PRIMARY KEY");
  s = std::regex_replace(s, std::regex(R"(\bINTEGER\b)"), "BIGINT");
  s = std::regex_replace(s, std::regex(R"(\bBLOB\b)"), "BYTEA");
  return s;
}

namespace {

class PgConnection;

// Throws the matching error for a failed result; `conn` is checked for a lost connection.
[[noreturn]] void failWith(PGconn* conn, const PGresult* r, const char* what) {
  std::string text = std::string(what) + ": ";
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  text += r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
  std::string code = state ? state : "";
  if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code == "57P01")
    throw Unavailable(Unavailable::Kind::Busy, text);
  // Serialization failure, deadlock and lock not available are passing conditions, so they count
  // as Busy, like a lost connection.
  if (code == "40001" || code == "40P01" || code == "55P03") throw Unavailable(Unavailable::Kind::Busy, text);
  if (code == "53100") throw Unavailable(Unavailable::Kind::Full, text);
  if (code == "25006") throw Unavailable(Unavailable::Kind::ReadOnly, text);
  throw std::runtime_error(text);
}

// Owns one PGresult. A move leaves the source null, which PQclear accepts, so no result is freed
// twice; declaring the moves also rules out copies.
struct Result {
  PGresult* r = nullptr;
  Result() = default;
  explicit Result(PGresult* p) : r(p) {}
  Result(Result&& o) noexcept : r(std::exchange(o.r, nullptr)) {}
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(r);
      r = std::exchange(o.r, nullptr);
    }
    return *this;
  }
  ~Result() { PQclear(r); }
};

// Runs its statement at the first step. reset() drops the result but keeps the bound values, so
// the next step runs it again with whatever was rebound; a parameter left unbound is sent as NULL.
// Columns may be read only while step() has just returned true.
class PgCursor : public Cursor {
 public:
  PgCursor(PgConnection& c, std::string name, int params) : c_(c), name_(std::move(name)), values_(params) {}

  void bindInt(int i, std::int64_t v) override { set(i, std::to_string(v), false); }
  void bindText(int i, std::string_view v) override { set(i, std::string(v), false); }
  void bindNull(int i) override {
    if (i >= 1 && i <= static_cast<int>(values_.size())) values_[i - 1].reset();
  }
  void bindBlob(int i, const void* data, int size) override {
    set(i, std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)), true);
  }

  bool step() override {
    if (!res_.r) execute(false);
    // row_ starts at -1, so two rows give true, true, false.
    return ++row_ < PQntuples(res_.r);
  }
  bool stepUnlessConstraint() override {
    // True means the statement ran, not that there is a row; row_ still stands before the first
    // one.
    if (!res_.r && !execute(true)) return false;
    return true;
  }
  void reset() override {
    res_ = Result();
    row_ = -1;
  }

  std::string text(int col) const override {
    if (PQgetisnull(res_.r, row_, col)) return {};
    const char* v = PQgetvalue(res_.r, row_, col);
    auto len = static_cast<std::size_t>(PQgetlength(res_.r, row_, col));
    if (PQftype(res_.r, col) != kByteaOid) return std::string(v, len);
    std::size_t n = 0;
    // Results arrive in text format, where bytea is escaped; libpq decodes it into a buffer of its
    // own that PQfreemem must release.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
    if (!bytes) throw std::runtime_error("bytea: out of memory");
    std::string out(reinterpret_cast<const char*>(bytes), n);
    PQfreemem(bytes);
    return out;
  }
  bool isNull(int col) const override { return PQgetisnull(res_.r, row_, col) != 0; }
  std::int64_t int64(int col) const override {
    if (PQgetisnull(res_.r, row_, col)) return 0;
    const char* v = PQgetvalue(res_.r, row_, col);
    // Comparisons yield a boolean here, sent as 't' or 'f', where SQLite yields 1 or 0.
    if (PQftype(res_.r, col) == kBoolOid) return v[0] == 't' ? 1 : 0;
    return std::strtoll(v, nullptr, 10);
  }

 private:
  void set(int i, std::string v, bool binary) {
    if (i < 1 || i > static_cast<int>(values_.size())) throw std::runtime_error("bind: no parameter " + std::to_string(i));
    values_[i - 1] = std::move(v);
    if (binary) binary_.resize(values_.size()), binary_[i - 1] = true;
  }
  bool execute(bool constraintIsValue);

  PgConnection& c_;
  std::string name_;
  std::vector<std::optional<std::string>> values_;
  std::vector<bool> binary_;
  Result res_;
  int row_ = -1;
};

class PgConnection : public Connection {
 public:
  explicit PgConnection(const std::string& url) : url_(url) { connect(); }
  ~PgConnection() override { PQfinish(conn_); }

  Engine engine() const override { return Engine::Postgres; }

  void exec(std::string_view sql) override {
    ensureConnected();
    Result r(PQexec(conn_, std::string(sql).c_str()));
    auto st = PQresultStatus(r.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) failWith(conn_, r.r, "sql");
    noteChanges(r.r);
    if (sql == "COMMIT" || sql == "ROLLBACK") inTransaction_ = false;
  }

  std::unique_ptr<Cursor> prepare(std::string_view sql) override {
    ensureConnected();
    std::string key(sql);
    auto it = prepared_.find(key);
    if (it == prepared_.end()) {
      // Names stay unique within a session because entries leave the map only all together, when a
      // new connection replaces the old one.
      std::string name = "s" + std::to_string(prepared_.size() + 1);
      std::string text = serverSql(sql);
      // With no types given, the server infers each parameter's type from its place in the
      // statement and parses the text sent accordingly.
      Result r(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
      if (PQresultStatus(r.r) != PGRES_COMMAND_OK) failWith(conn_, r.r, "prepare");
      Result d(PQdescribePrepared(conn_, name.c_str()));
      if (PQresultStatus(d.r) != PGRES_COMMAND_OK) failWith(conn_, d.r, "describe");
      it = prepared_.emplace(key, Prepared{name, PQnparams(d.r)}).first;
    }
    return std::make_unique<PgCursor>(*this, it->second.name, it->second.params);
  }

  std::int64_t changes() override { return changes_; }

  std::int64_t lastInsertId() override {
    // The latest sequence value drawn in this session, so ask right after the insert; it is an
    // error if the session has drawn none.
    Result r(PQexec(conn_, "SELECT lastval()"));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) failWith(conn_, r.r, "lastval");
    return std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
  }

  void begin() override {
    exec("BEGIN");
    // Set after BEGIN, which may still reopen a dropped connection, and before the lock, so that a
    // drop in between fails instead of locking on a new session outside a transaction.
    inTransaction_ = true;
    exec(kWriterLock);
  }

  PGconn* raw() { return conn_; }
  void noteChanges(const PGresult* r) {
    const char* n = PQcmdTuples(const_cast<PGresult*>(r));
    // Commands without a row count, such as BEGIN, give an empty string and leave the earlier
    // count standing.
    if (n && *n) changes_ = std::strtoll(n, nullptr, 10);
  }

 private:
  struct Prepared {
    std::string name;
    int params = 0;
  };

  void connect() {
    conn_ = PQconnectdb(url_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // libpq's message names the host and the reason, never the password.
      std::string msg = PQerrorMessage(conn_);
      // A throw during construction skips the destructor, so the handle is released here.
      PQfinish(conn_);
      conn_ = nullptr;
      throw Unavailable(Unavailable::Kind::Busy, "database server: " + msg);
    }
    Result r(PQexec(conn_, "SET client_min_messages=warning"));
  }

  // A connection that dropped outside a transaction is opened again, with its statements
  // prepared anew; inside one, the transaction is lost and the caller's work fails.
  void ensureConnected() {
    // PQstatus is libpq's local view and asks the server nothing: a drop is noticed by the
    // statement that hits it, and the next call reconnects.
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
    if (conn_ && inTransaction_) throw Unavailable(Unavailable::Kind::Busy, "database connection lost");
    PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    connect();
  }

  std::string url_;
  PGconn* conn_ = nullptr;
  std::map<std::string, Prepared> prepared_;
  std::int64_t changes_ = 0;
  bool inTransaction_ = false;
};

bool PgCursor::execute(bool constraintIsValue) {
  // Entries start as null pointers, which libpq sends as NULL; the others point into values_,
  // which must stay unchanged during the call.
  std::vector<const char*> values(values_.size());
  std::vector<int> lengths(values_.size()), formats(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (!values_[i]) continue;
    values[i] = values_[i]->data();
    lengths[i] = static_cast<int>(values_[i]->size());
    formats[i] = i < binary_.size() && binary_[i] ? 1 : 0;
  }
  res_ = Result(PQexecPrepared(c_.raw(), name_.c_str(), static_cast<int>(values.size()), values.data(),
                               lengths.data(), formats.data(), 0));
  auto st = PQresultStatus(res_.r);
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    c_.noteChanges(res_.r);
    row_ = -1;
    return true;
  }
  const char* state = PQresultErrorField(res_.r, PG_DIAG_SQLSTATE);
  // Class 23 is integrity violations, such as 23505 for a duplicate key.
  if (constraintIsValue && state && std::string_view(state).starts_with("23")) {
    res_ = Result();
    return false;
  }
  // Moved out so that the cursor holds no failed result once the exception leaves, while failWith
  // can still read the message.
  Result failed = std::move(res_);
  failWith(c_.raw(), failed.r, "step");
}

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string& url) { return std::make_unique<PgConnection>(url); }

void migrateServer(Db& db, const std::string& component, const std::vector<std::string>& migrations) {
  // Taken before the version is read, so an instance starting at the same time waits and then sees
  // the steps already counted.
  db.exec(kMigrationLock);
  try {
    db.exec("CREATE TABLE IF NOT EXISTS schema_versions(component TEXT PRIMARY KEY, version BIGINT NOT NULL)");
    db.prepare("INSERT OR IGNORE INTO schema_versions(component, version) VALUES(?, 0)").bind(1, component).run();
    std::int64_t version = 0;
    {
      auto st = db.prepare("SELECT version FROM schema_versions WHERE component=?");
      st.bind(1, component);
      if (st.step()) version = st.int64(0);
    }
    // The version is the index of the next step: at 2 of 4 this runs indexes 2 and 3 and ends at
    // 4.
    for (auto v = static_cast<std::size_t>(version); v < migrations.size(); ++v) {
      transaction(db, [&] {
        db.exec(migrations[v]);
        db.prepare("UPDATE schema_versions SET version=? WHERE component=?")
            .bind(1, static_cast<std::int64_t>(v + 1))
            .bind(2, component)
            .run();
      });
    }
  } catch (...) {
    // A second failure here must not replace the error that stopped the migration; the server
    // frees the lock anyway when the session ends.
    try {
      db.exec(kMigrationUnlock);
    } catch (...) {
    }
    throw;
  }
  db.exec(kMigrationUnlock);
}

}  // namespace hinto::store
