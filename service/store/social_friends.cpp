// Social schema, friendship, requests and blocks.
#include "store/social.hpp"

namespace hinto::store {

namespace {
// Applied in order; social_schema.version records how many have run.
const char* const kSocialMigrations[] = {
    R"sql(
CREATE TABLE friend_requests(
  id TEXT PRIMARY KEY,
  from_user TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  to_user TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE(from_user, to_user));
CREATE INDEX friend_requests_to ON friend_requests(to_user);
CREATE TABLE friendships(
  id TEXT PRIMARY KEY,
  user_a TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  user_b TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE(user_a, user_b));
CREATE INDEX friendships_b ON friendships(user_b);
CREATE TABLE blocks(
  blocker TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  blocked TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(blocker, blocked));
CREATE TABLE friend_code_attempts(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  hit INTEGER NOT NULL);
CREATE INDEX friend_code_attempts_user ON friend_code_attempts(user_id, at);
CREATE TABLE message_images(
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content_type TEXT NOT NULL,
  bytes BLOB NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE direct_messages(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  pair TEXT NOT NULL,
  from_user TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  to_user TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  image_id TEXT,
  read INTEGER NOT NULL DEFAULT 0,
  seen INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX direct_messages_pair ON direct_messages(pair, seq);
CREATE INDEX direct_messages_unseen ON direct_messages(to_user, seen);
CREATE TABLE direct_reactions(
  message_id TEXT NOT NULL REFERENCES direct_messages(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  emoji TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY(message_id, user_id, emoji));
CREATE TABLE groups(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  owner TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  pinned_message TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE group_members(
  group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  joined_at INTEGER NOT NULL,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(group_id, user_id));
CREATE INDEX group_members_user ON group_members(user_id);
CREATE TABLE group_messages(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,
  from_user TEXT NOT NULL,
  from_name TEXT NOT NULL,
  text TEXT NOT NULL,
  image_id TEXT,
  mentions TEXT NOT NULL DEFAULT '[]',
  reply_to TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX group_messages_group ON group_messages(group_id, seq);
CREATE TABLE group_mentions(
  message_seq INTEGER NOT NULL REFERENCES group_messages(seq) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  PRIMARY KEY(user_id, message_seq));
CREATE TABLE group_reactions(
  message_id TEXT NOT NULL REFERENCES group_messages(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  emoji TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY(message_id, user_id, emoji));
)sql",
    // Who has a socket open on which instance, so every instance answers the same presence.
    R"sql(
CREATE TABLE presence(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  instance TEXT NOT NULL,
  sockets INTEGER NOT NULL,
  game TEXT,
  changed_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, instance));
CREATE INDEX presence_instance ON presence(instance);
)sql",
};

// Friendships are stored once, with the smaller id first.
std::pair<std::string, std::string> ordered(const std::string& a, const std::string& b) {
  // Both the writes and the exact-pair lookups go through this, since the UNIQUE constraint on
  // user_a and user_b only stops duplicates if the two ids arrive in one fixed order. For example,
  // ordered("u7", "u2") and ordered("u2", "u7") both give ("u2", "u7"). Comparison is plain string
  // order, so it does not matter who asked whom.
  return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Expects four adjacent columns starting at col: id, display name, hide_presence, hide_game.
// Queries that return a person alone pass 0; those that put a friendship or request id in front
// pass 1. Reordering the columns in one of those SELECTs would silently swap fields here.
Person readPerson(const Stmt& st, int col) {
  return Person{st.text(col), st.text(col + 1), st.int64(col + 2) != 0, st.int64(col + 3) != 0};
}
}  // namespace

SocialStore::SocialStore(const std::string& path, std::function<std::string()> newId)
    : db_(path), newId_(std::move(newId)) {
  // The schema is brought up to date before the constructor returns, so no other method can run
  // against missing tables. No lock is taken because nobody else holds the object yet.
  migrate();
}

void SocialStore::migrate() {
  if (db_.engine() == Engine::Postgres) {
    std::vector<std::string> server;
    for (const char* m : kSocialMigrations) server.push_back(serverDdl(m));
    return migrateServer(db_, "social", server);
  }
  // The users table must exist first; the account store creates it on the same file.
  // As on the account connection: a commit is in the WAL before it returns, so it outlives a crash
  // or restart of the service, without waiting on the disk for each message (an fsync per commit
  // made every send wait milliseconds, in turn).
  db_.exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  // Holds a single row. An empty table means a fresh file, so the row is inserted with version 0
  // for the later UPDATE to have something to change.
  db_.exec("CREATE TABLE IF NOT EXISTS social_schema(version INTEGER NOT NULL)");
  std::int64_t version = 0;
  {
    // The inner block ends this statement before the migrations start, so no open read on
    // social_schema is left while tables are being created.
    auto st = db_.prepare("SELECT version FROM social_schema");
    if (st.step()) version = st.int64(0);
    else db_.exec("INSERT INTO social_schema(version) VALUES(0)");
  }
  const auto total = static_cast<std::int64_t>(std::size(kSocialMigrations));
  // Entry v takes the schema from version v to v + 1. With a stored version of 1 and two entries,
  // only entry 1 runs and the row becomes 2; at version 2 the loop does nothing. New steps
  // therefore belong at the end of the list, and editing an entry that has already run changes
  // nothing on existing databases.
  for (auto v = version; v < total; ++v) {
    // The step and its version number go in one transaction. If they were separate, a crash
    // between them would make the next start repeat a CREATE TABLE that already succeeded, and
    // fail.
    transaction(db_, [&] {
      db_.exec(kSocialMigrations[v]);
      db_.exec("UPDATE social_schema SET version=" + std::to_string(v + 1));
    });
  }
}

std::optional<Person> SocialStore::person(const std::string& userId) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare("SELECT id, display_name, hide_presence, hide_game FROM users WHERE id=?");
  st.bind(1, userId);
  // An unknown id is an ordinary result, not an error.
  if (!st.step()) return std::nullopt;
  return readPerson(st, 0);
}

std::vector<Friend> SocialStore::friends(const std::string& userId) {
  std::lock_guard lk(mu_);
  // A player may sit on either side of the stored pair, so WHERE tests both columns and CASE picks
  // the side that is not the player. Each friend appears once because the pair is stored once. The
  // name order ignores case as far as the database's lower() does, and the id breaks ties so the
  // order stays stable.
  auto st = db_.prepare(
      "SELECT f.id, u.id, u.display_name, u.hide_presence, u.hide_game FROM friendships f JOIN users u ON "
      "u.id = CASE WHEN f.user_a=?1 THEN f.user_b ELSE f.user_a END WHERE f.user_a=?1 OR f.user_b=?1 "
      "ORDER BY lower(u.display_name), u.id");
  st.bind(1, userId);
  std::vector<Friend> out;
  while (st.step()) out.push_back(Friend{st.text(0), readPerson(st, 1)});
  return out;
}

std::vector<std::string> SocialStore::friendIds(const std::string& userId) {
  std::lock_guard lk(mu_);
  // UNION ALL needs no duplicate removal, as a friendship matches only one of the two halves.
  // Splitting the query also lets each half use its own index: the unique one starting at user_a,
  // and friendships_b for user_b. The result has no defined order.
  auto st = db_.prepare(
      "SELECT user_b FROM friendships WHERE user_a=?1 UNION ALL SELECT user_a FROM friendships WHERE user_b=?1");
  st.bind(1, userId);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

bool SocialStore::areFriends(const std::string& a, const std::string& b) {
  std::lock_guard lk(mu_);
  // With the pair in stored order, one equality lookup answers for both directions.
  auto [x, y] = ordered(a, b);
  auto st = db_.prepare("SELECT 1 FROM friendships WHERE user_a=? AND user_b=?");
  st.bind(1, x).bind(2, y);
  return st.step();
}

bool SocialStore::blockedEitherWay(const std::string& a, const std::string& b) {
  std::lock_guard lk(mu_);
  // Blocks are directional rows, unlike friendships, so both directions have to be tested. The
  // numbered parameters let two bound values fill four places.
  auto st = db_.prepare("SELECT 1 FROM blocks WHERE (blocker=?1 AND blocked=?2) OR (blocker=?2 AND blocked=?1)");
  st.bind(1, a).bind(2, b);
  return st.step();
}

// The reverse of blocks(): it returns the ids of those who blocked this player, not those the
// player blocked.
std::vector<std::string> SocialStore::blockersOf(const std::string& blocked) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare("SELECT blocker FROM blocks WHERE blocked=?");
  st.bind(1, blocked);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Turns a friend code into a request, or into a friendship if the other side has already asked.
// The checks run in a fixed order: daily limits, code lookup, self, blocks, existing friendship,
// opposite request, and finally a new request. Everything runs under mu_ and in one transaction,
// so the state that was checked is the state the writes build on.
RequestResult SocialStore::sendRequest(const std::string& from, const std::string& code, std::int64_t now,
                                       std::int64_t dayStart, const RequestLimits& limits) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    RequestResult r;
    // One query gets both figures since dayStart: all attempts, and those that named nobody. SUM
    // over no rows is NULL, hence the COALESCE to 0 for a player's first attempt of the day.
    auto used = db_.prepare(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN hit=0 THEN 1 ELSE 0 END), 0) FROM friend_code_attempts WHERE user_id=? AND at>=?");
    used.bind(1, from).bind(2, dayStart);
    used.step();
    // Counted before the current attempt is recorded, so the limit is the number allowed through.
    // With attemptsPerDay at 20, the 20th call sees 19 and proceeds, and the 21st sees 20 and is
    // Limited. Reaching missesPerDay also stops codes that would have matched. Limited calls are
    // not recorded themselves.
    if (used.int64(0) >= limits.attemptsPerDay || used.int64(1) >= limits.missesPerDay) {
      r.outcome = RequestOutcome::Limited;
      return r;
    }
    auto target = db_.prepare("SELECT id FROM users WHERE friend_code=?");
    target.bind(1, code);
    bool found = target.step();
    // Recorded before the remaining checks, so every attempt past the limit counts, including
    // one's own code or that of an existing friend. Those count as hits, as the code did name a
    // player.
    db_.prepare("INSERT INTO friend_code_attempts(user_id, at, hit) VALUES(?,?,?)").bindAll(from, now, found).run();
    // Leaves the outcome at the value RequestResult starts with, and otherUserId unset.
    if (!found) return r;
    r.otherUserId = target.text(0);
    // This is a reference into r, not a copy. Changing r.otherUserId changes to as well, so
    // clearing it further down is only possible because the function returns straight after.
    const std::string& to = r.otherUserId;
    if (to == from) {
      r.outcome = RequestOutcome::Self;
      return r;
    }
    auto blocked = db_.prepare("SELECT blocker FROM blocks WHERE (blocker=?1 AND blocked=?2) OR (blocker=?2 AND blocked=?1)");
    blocked.bind(1, from).bind(2, to);
    if (blocked.step()) {
      // Someone who blocked the player looks like a code that names nobody.
      r.outcome = blocked.text(0) == from ? RequestOutcome::YouBlocked : RequestOutcome::NotFound;
      // The id found by the code lookup must not reach the caller here, or the result would differ
      // from that of an unknown code.
      if (r.outcome == RequestOutcome::NotFound) r.otherUserId.clear();
      return r;
    }
    auto [a, b] = ordered(from, to);
    auto friends = db_.prepare("SELECT 1 FROM friendships WHERE user_a=? AND user_b=?");
    friends.bind(1, a).bind(2, b);
    if (friends.step()) {
      r.outcome = RequestOutcome::AlreadyFriends;
      return r;
    }
    // Looks for a request the other player already sent. Two players asking each other amounts to
    // consent, so the second call makes the friendship at once instead of leaving two crossing
    // requests.
    auto reverse = db_.prepare("SELECT id FROM friend_requests WHERE from_user=? AND to_user=?");
    reverse.bind(1, to).bind(2, from);
    if (reverse.step()) {
      // Clears both directions, so no request remains between two people who are now friends.
      db_.prepare("DELETE FROM friend_requests WHERE (from_user=?1 AND to_user=?2) OR (from_user=?2 AND to_user=?1)")
          .bind(1, from)
          .bind(2, to)
          .run();
      // A plain INSERT is enough, because the same transaction has just found no friendship for
      // this pair.
      db_.prepare("INSERT INTO friendships(id, user_a, user_b, created_at) VALUES(?,?,?,?)")
          .bindAll(newId_(), a, b, now)
          .run();
      r.outcome = RequestOutcome::Accepted;
      return r;
    }
    auto ins = db_.prepare("INSERT OR IGNORE INTO friend_requests(id, from_user, to_user, created_at) VALUES(?,?,?,?)");
    ins.bindAll(newId_(), from, to, now).run();
    // UNIQUE(from_user, to_user) makes a repeated request an ignored insert that changes no rows,
    // which is how Sent and Pending are told apart. The first request keeps its id and created_at.
    r.outcome = db_.changes() > 0 ? RequestOutcome::Sent : RequestOutcome::Pending;
    return r;
  });
}

// Returns the sender's id, or nullopt if there is no such request addressed to me. Blocks are not
// checked here: block() deletes the requests between the two players, and sendRequest refuses new
// ones while a block stands.
std::optional<std::string> SocialStore::acceptRequest(const std::string& me, const std::string& requestId,
                                                      std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&]() -> std::optional<std::string> {
    // Matching to_user as well as the id means only the recipient can accept; a sender passing the
    // id of their own request gets nullopt.
    auto st = db_.prepare("SELECT from_user FROM friend_requests WHERE id=? AND to_user=?");
    st.bind(1, requestId).bind(2, me);
    if (!st.step()) return std::nullopt;
    std::string from = st.text(0);
    db_.prepare("DELETE FROM friend_requests WHERE (from_user=?1 AND to_user=?2) OR (from_user=?2 AND to_user=?1)")
        .bind(1, from)
        .bind(2, me)
        .run();
    auto [a, b] = ordered(from, me);
    // Unlike sendRequest, this does not look for an existing friendship first, so a duplicate pair
    // is ignored and the original row and its id stay.
    db_.prepare("INSERT OR IGNORE INTO friendships(id, user_a, user_b, created_at) VALUES(?,?,?,?)")
        .bindAll(newId_(), a, b, now)
        .run();
    return from;
  });
}

std::optional<std::string> SocialStore::declineRequest(const std::string& me, const std::string& requestId) {
  std::lock_guard lk(mu_);
  // RETURNING deletes the request and reports its sender in one statement, so no explicit
  // transaction is needed. As in acceptRequest, only the recipient matches.
  auto st = db_.prepare("DELETE FROM friend_requests WHERE id=? AND to_user=? RETURNING from_user");
  st.bind(1, requestId).bind(2, me);
  if (!st.step()) return std::nullopt;
  std::string from = st.text(0);
  // The id is the primary key, so there is no second row to read. Stepping to the end lets the
  // statement finish, which is when SQLite commits a write made outside an explicit transaction.
  while (st.step()) {
  }
  return from;
}

// The id may name a friendship or a request that me sent; friendships are tried first. Returns the
// other player's id, or nullopt if neither matches. Incoming requests are not matched here, since
// declineRequest handles those.
std::optional<std::string> SocialStore::removeFriendOrRequest(const std::string& me, const std::string& id) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&]() -> std::optional<std::string> {
    // Requiring me on one side stops a player from ending a friendship between two others by its
    // id. The CASE returns the opposite side.
    auto f = db_.prepare(
        "SELECT CASE WHEN user_a=?2 THEN user_b ELSE user_a END FROM friendships WHERE id=?1 AND (user_a=?2 OR "
        "user_b=?2)");
    f.bind(1, id).bind(2, me);
    if (f.step()) {
      std::string other = f.text(0);
      db_.prepare("DELETE FROM friendships WHERE id=?").bind(1, id).run();
      return other;
    }
    // Only the sender can withdraw a request this way, hence from_user.
    auto r = db_.prepare("SELECT to_user FROM friend_requests WHERE id=? AND from_user=?");
    r.bind(1, id).bind(2, me);
    if (!r.step()) return std::nullopt;
    std::string other = r.text(0);
    db_.prepare("DELETE FROM friend_requests WHERE id=?").bind(1, id).run();
    return other;
  });
}

std::vector<FriendRequest> SocialStore::incoming(const std::string& me) {
  std::lock_guard lk(mu_);
  // The person returned is the sender, because me is the recipient; outgoing() joins on the other
  // column. Oldest first, with the id deciding between requests of the same time.
  auto st = db_.prepare(
      "SELECT r.id, u.id, u.display_name, u.hide_presence, u.hide_game FROM friend_requests r JOIN users u ON "
      "u.id=r.from_user WHERE r.to_user=? ORDER BY r.created_at, r.id");
  st.bind(1, me);
  std::vector<FriendRequest> out;
  while (st.step()) out.push_back(FriendRequest{st.text(0), readPerson(st, 1)});
  return out;
}

std::vector<FriendRequest> SocialStore::outgoing(const std::string& me) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(
      "SELECT r.id, u.id, u.display_name, u.hide_presence, u.hide_game FROM friend_requests r JOIN users u ON "
      "u.id=r.to_user WHERE r.from_user=? ORDER BY r.created_at, r.id");
  st.bind(1, me);
  std::vector<FriendRequest> out;
  while (st.step()) out.push_back(FriendRequest{st.text(0), readPerson(st, 1)});
  return out;
}

std::vector<Person> SocialStore::blocks(const std::string& me) {
  std::lock_guard lk(mu_);
  // Lists people in the order they were blocked. Only blocks made by me appear; being blocked by
  // someone is not shown.
  auto st = db_.prepare(
      "SELECT u.id, u.display_name, u.hide_presence, u.hide_game FROM blocks b JOIN users u ON u.id=b.blocked "
      "WHERE b.blocker=? ORDER BY b.created_at, u.id");
  st.bind(1, me);
  std::vector<Person> out;
  while (st.step()) out.push_back(readPerson(st, 0));
  return out;
}

// Blocking also ends the friendship and drops pending requests in both directions, all in one
// transaction. Direct messages are left in place. Returns false, writing nothing, if the other
// user does not exist.
bool SocialStore::block(const std::string& me, const std::string& other, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    auto exists = db_.prepare("SELECT 1 FROM users WHERE id=?");
    exists.bind(1, other);
    if (!exists.step()) return false;
    // Blocking someone twice keeps the first row and its created_at, so their place in blocks()
    // does not move. The deletions below still run.
    db_.prepare("INSERT OR IGNORE INTO blocks(blocker, blocked, created_at) VALUES(?,?,?)").bindAll(me, other, now).run();
    auto [a, b] = ordered(me, other);
    db_.prepare("DELETE FROM friendships WHERE user_a=? AND user_b=?").bind(1, a).bind(2, b).run();
    db_.prepare("DELETE FROM friend_requests WHERE (from_user=?1 AND to_user=?2) OR (from_user=?2 AND to_user=?1)")
        .bind(1, me)
        .bind(2, other)
        .run();
    return true;
  });
}

// Removes only the block made by me; one made by the other player stays in force. The friendship
// that block() deleted is not restored, so the two have to send a request again.
void SocialStore::unblock(const std::string& me, const std::string& other) {
  std::lock_guard lk(mu_);
  db_.prepare("DELETE FROM blocks WHERE blocker=? AND blocked=?").bind(1, me).bind(2, other).run();
}

}  // namespace hinto::store
