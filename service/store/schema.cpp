// Schema migrations, applied in order; PRAGMA user_version records how many have run.
#include <sqlite3.h>

#include "store/fold.hpp"
#include "store/store.hpp"

namespace hinto::store {

namespace {
// Brings the account tables from the version a database is at to the newest one. The index of a
// step is the version it starts from, so new steps go at the end: a database already past an entry
// does not run it again. On SQLite, Store::migrate runs the missing steps itself and counts them
// in the file. On PostgreSQL, serverMigrations builds a list of the same length through serverDdl,
// and migrateServer runs it and keeps the count in a table, so a version number means the same
// step on both engines.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL,
  friend_code TEXT NOT NULL UNIQUE,
  persona TEXT NOT NULL DEFAULT 'default',
  custom_persona_prompt TEXT NOT NULL DEFAULT '',
  hide_presence INTEGER NOT NULL DEFAULT 0,
  hide_game INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE sessions(
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE profiles(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  game TEXT NOT NULL,
  class_name TEXT NOT NULL DEFAULT '',
  level TEXT NOT NULL DEFAULT '',
  party TEXT NOT NULL DEFAULT '',
  difficulty TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL,
  PRIMARY KEY(user_id, game));
CREATE TABLE usage(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  questions INTEGER NOT NULL DEFAULT 0,
  voice_messages INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, day));
CREATE TABLE game_requests(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name_key TEXT NOT NULL,
  name TEXT NOT NULL,
  steam_app_id TEXT,
  lang TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, name_key));
CREATE INDEX game_requests_key ON game_requests(name_key);
CREATE TABLE conversations(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  game TEXT NOT NULL DEFAULT '',
  spoiler_level TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_message_at INTEGER NOT NULL,
  last_message_id INTEGER NOT NULL DEFAULT 0);
CREATE INDEX conversations_user ON conversations(user_id, pinned DESC, last_message_at DESC);
CREATE TABLE messages(
  id INTEGER PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  image_data TEXT,
  video_id TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX messages_conversation ON messages(conversation_id, id);
)sql",
    // Answers know whether they finished; screenshots live apart from the text; sessions expire
    // when idle. Existing inline screenshots move out under their message's id.
    R"sql(
ALTER TABLE messages ADD COLUMN state TEXT NOT NULL DEFAULT 'done';
ALTER TABLE messages ADD COLUMN charge_day TEXT;
CREATE TABLE images(
  id INTEGER PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data BLOB NOT NULL);
CREATE INDEX images_conversation ON images(conversation_id);
ALTER TABLE messages ADD COLUMN image_id INTEGER REFERENCES images(id) ON DELETE SET NULL;
INSERT INTO images(id, conversation_id, mime, data)
  SELECT id, conversation_id,
         substr(image_data, 6, instr(image_data, ';') - 6),
         hinto_unbase64(substr(image_data, instr(image_data, ',') + 1))
  FROM messages WHERE image_data IS NOT NULL AND instr(image_data, ';base64,') > 0;
UPDATE messages SET image_id=id WHERE image_data IS NOT NULL AND id IN (SELECT id FROM images);
UPDATE messages SET image_data=NULL;
CREATE INDEX messages_streaming ON messages(state) WHERE state='streaming';
ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0;
UPDATE sessions SET last_used_at=created_at;
)sql",
    R"sql(
CREATE TABLE daily_usage(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  kind TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, day, kind));
)sql",
    // State that several instances on one database share: wrong-password counts (under hashed
    // keys), which instance streams an answer, and when each instance was last alive.
    R"sql(
CREATE TABLE sign_in_tries(
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  until_at INTEGER NOT NULL);
ALTER TABLE messages ADD COLUMN writer TEXT;
CREATE TABLE instances(
  id TEXT PRIMARY KEY,
  seen_at INTEGER NOT NULL);
)sql",
};

// The server starts from the same tables; inline screenshots never existed there, so the
// second step only adds what it added.
std::vector<std::string> serverMigrations() {
  // translate() replaces by position: with "AB" and "ab", "BAT" becomes "baT". The two strings
  // must therefore line up character by character, and neither may hold a single quote, since they
  // are pasted into quoted literals.
  auto [upper, lower] = foldPairs();
  // Positions must match kMigrations, because migrateServer stores them as versions. The function
  // text is joined on after serverDdl has run, so the type replacements do not touch it.
  std::vector<std::string> out = {
      serverDdl(kMigrations[0]),
      serverDdl(R"sql(
ALTER TABLE messages ADD COLUMN state TEXT NOT NULL DEFAULT 'done';
ALTER TABLE messages ADD COLUMN charge_day TEXT;
CREATE TABLE images(
  id INTEGER PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data BLOB NOT NULL);
CREATE INDEX images_conversation ON images(conversation_id);
ALTER TABLE messages ADD COLUMN image_id INTEGER REFERENCES images(id) ON DELETE SET NULL;
CREATE INDEX messages_streaming ON messages(state) WHERE state='streaming';
ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0;
)sql") + "CREATE FUNCTION hinto_fold(t TEXT) RETURNS TEXT LANGUAGE SQL IMMUTABLE STRICT AS $$ SELECT translate(t, '" +
          upper + "', '" + lower + "') $$;",
  };
  // Indexes 0 and 1 are covered above, so four steps add 2 and 3 here. Later steps reach the
  // server this way too, with only their type names converted, so the rest of their SQL has to be
  // valid on both engines.
  for (std::size_t v = 2; v < std::size(kMigrations); ++v) out.push_back(serverDdl(kMigrations[v]));
  return out;
}
}  // namespace

void Store::migrate() {
  if (db_.engine() == Engine::Postgres) return migrateServer(db_, "accounts", serverMigrations());
  // Found now rather than at the first write a player makes.
  if (sqlite3_db_readonly(db_.handle(), "main") == 1)
    throw Unavailable(Unavailable::Kind::ReadOnly, "the database file is read-only");
  // The ON DELETE CASCADE clauses act only while foreign_keys is on, and SQLite ignores a change
  // to it inside a transaction, so it is set before the first one.
  db_.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  // Takes the write lock once, so a file that cannot be written stops the start.
  transaction(db_, [] {});
  // A new file also reports 0, so all steps run on it.
  std::int64_t version = 0;
  {
    auto st = db_.prepare("PRAGMA user_version");
    if (st.step()) version = st.int64(0);
  }
  const auto total = static_cast<std::int64_t>(std::size(kMigrations));
  // At version 1 of 4 this runs indexes 1, 2 and 3. A file whose version is at or above the total
  // is left as it is.
  for (auto v = version; v < total; ++v) {
    transaction(db_, [&] {
      // The second step needs hinto_unbase64 registered on the connection, as SQLite has no such
      // built-in. For "data:image/png;base64,..." the semicolon is at 15, so 9 characters from
      // position 6 give "image/png", and the data starts after the comma.
      db_.exec(kMigrations[v]);
      db_.exec("PRAGMA user_version=" + std::to_string(v + 1));
    });
  }
}

}  // namespace hinto::store
