// Schema migrations, applied in order; PRAGMA user_version records how many have run.
#include "store/store.hpp"

namespace hinto::store {

namespace {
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
    R"sql(
CREATE TABLE daily_usage(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  kind TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, day, kind));
)sql",
};
}  // namespace

void Store::migrate() {
  db_.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  std::int64_t version = 0;
  {
    auto st = db_.prepare("PRAGMA user_version");
    if (st.step()) version = st.int64(0);
  }
  const auto total = static_cast<std::int64_t>(std::size(kMigrations));
  for (auto v = version; v < total; ++v) {
    transaction(db_, [&] {
      db_.exec(kMigrations[v]);
      db_.exec("PRAGMA user_version=" + std::to_string(v + 1));
    });
  }
}

}  // namespace hinto::store
