// Accounts, sessions, profiles, usage counters and game requests.
#include "store/fold.hpp"
#include "store/store.hpp"

namespace hinto::store {

namespace {
// readUser reads these by position, id at 0 through created_at at 8, so the order here and there
// must change together. Queries that append a column of their own find it at index 9.
constexpr const char* kUserColumns =
    "id, email, display_name, friend_code, persona, custom_persona_prompt, hide_presence, hide_game, created_at";

User readUser(const Stmt& st) {
  User u;
  u.id = st.text(0);
  u.email = st.text(1);
  u.displayName = st.text(2);
  u.friendCode = st.text(3);
  u.persona = st.text(4);
  u.customPersonaPrompt = st.text(5);
  u.hidePresence = st.int64(6) != 0;
  u.hideGame = st.int64(7) != 0;
  u.createdAt = st.int64(8);
  return u;
}

// Fills Profile by position, so both select lists that feed it must keep the order game,
// class_name, level, party, difficulty, notes.
Profile readProfile(const Stmt& st) {
  return Profile{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)};
}
}  // namespace

Store::Store(const std::string& path) : db_(path) {
  // Applies to SQLite only, as it works on the raw handle, and comes before migrate so that its
  // setup is in place when the schema statements run.
  if (db_.engine() == Engine::Sqlite) registerFold(db_.handle());
  migrate();
}

bool Store::createUser(const User& u, const std::string& passwordHash) {
  return locked([&]() -> bool {
    auto st = db_.prepare(
        "INSERT INTO users(id, email, password_hash, display_name, friend_code, persona, custom_persona_prompt, "
        "hide_presence, hide_game, created_at) VALUES(?,?,?,?,?,?,?,?,?,?)");
    st.bindAll(u.id, u.email, passwordHash, u.displayName, u.friendCode, u.persona, u.customPersonaPrompt,
               u.hidePresence, u.hideGame, u.createdAt);
    // The table's constraints decide whether the row is accepted, so there is no separate lookup
    // that another writer could slip in behind. A refused row is reported as false.
    return st.runUnlessConstraint();
  });
}

std::optional<std::pair<User, std::string>> Store::userByEmail(const std::string& email) {
  return locked([&]() -> std::optional<std::pair<User, std::string>> {
    auto st = db_.prepare(std::string("SELECT ") + kUserColumns + ", password_hash FROM users WHERE email=?");
    st.bind(1, email);
    if (!st.step()) return std::nullopt;
    // The hash follows the nine user columns, hence index 9. It travels beside the User and not
    // inside it, so code that passes a User around does not carry the hash along.
    return std::make_pair(readUser(st), st.text(9));
  });
}

std::optional<std::string> Store::passwordHash(const std::string& userId) {
  return locked([&]() -> std::optional<std::string> {
    auto st = db_.prepare("SELECT password_hash FROM users WHERE id=?");
    st.bind(1, userId);
    if (!st.step()) return std::nullopt;
    return st.text(0);
  });
}

void Store::setPasswordHash(const std::string& userId, const std::string& hash) {
  return locked([&]() -> void {
    db_.prepare("UPDATE users SET password_hash=? WHERE id=?").bind(1, hash).bind(2, userId).run();
  });
}

void Store::setDisplayName(const std::string& userId, const std::string& name) {
  return locked([&]() -> void {
    db_.prepare("UPDATE users SET display_name=? WHERE id=?").bind(1, name).bind(2, userId).run();
  });
}

// An absent value leaves the stored flag as it is, which is different from passing false. With
// both absent nothing is written.
void Store::setPrivacy(const std::string& userId, std::optional<bool> hidePresence, std::optional<bool> hideGame) {
  return locked([&]() -> void {
    if (hidePresence)
      db_.prepare("UPDATE users SET hide_presence=? WHERE id=?").bind(1, *hidePresence).bind(2, userId).run();
    if (hideGame) db_.prepare("UPDATE users SET hide_game=? WHERE id=?").bind(1, *hideGame).bind(2, userId).run();
  });
}

void Store::setPersona(const std::string& userId, const std::string& persona, const std::string& prompt) {
  return locked([&]() -> void {
    db_.prepare("UPDATE users SET persona=?, custom_persona_prompt=? WHERE id=?")
        .bind(1, persona)
        .bind(2, prompt)
        .bind(3, userId)
        .run();
  });
}

void Store::deleteUser(const std::string& userId) {
  return locked([&]() -> void {
    // Foreign keys cascade to sessions, profiles, usage, requests, conversations and messages.
    db_.prepare("DELETE FROM users WHERE id=?").bind(1, userId).run();
  });
}

// last_used_at starts at the creation time, so the idle period of a session that is never used
// again runs from sign-in.
void Store::addSession(const std::string& tokenHash, const std::string& userId, std::int64_t now) {
  return locked([&]() -> void {
    db_.prepare("INSERT INTO sessions(token_hash, user_id, created_at, last_used_at) VALUES(?,?,?,?)")
        .bindAll(tokenHash, userId, now, now)
        .run();
  });
}

// Runs inside the locked block of its callers. Last use 299,999 ms ago writes nothing, 300,000 ms
// ago writes. The stored time can therefore trail real use by about five minutes, and an idle
// limit near or below that would end sessions still in use.
void Store::renewSessionLocked(const std::string& tokenHash, std::int64_t lastUsed, std::int64_t now) {
  // One write per session every few minutes, not per request; a busy database skips it.
  if (now - lastUsed < 5 * 60 * 1000) return;
  // Only Unavailable is swallowed: the session was already accepted, and since last_used_at stays
  // old the next request tries the write again. Other errors reach the caller.
  try {
    db_.prepare("UPDATE sessions SET last_used_at=? WHERE token_hash=?").bind(1, now).bind(2, tokenHash).run();
  } catch (const Unavailable&) {
  }
}

std::optional<std::string> Store::userForSession(const std::string& tokenHash, std::int64_t now, std::int64_t idleMs) {
  return locked([&]() -> std::optional<std::string> {
    auto st = db_.prepare("SELECT user_id, last_used_at FROM sessions WHERE token_hash=?");
    st.bind(1, tokenHash);
    if (!st.step()) return std::nullopt;
    // An idleMs of 0 or less turns expiry off. With now 1,000,000 and idleMs 600,000, a last use
    // at 399,999 is refused and one at 400,000 still passes. The expired row is only refused here,
    // not deleted.
    if (idleMs > 0 && st.int64(1) < now - idleMs) return std::nullopt;
    auto user = st.text(0);
    auto last = st.int64(1);
    // The columns are copied out first because the row cannot be read after the reset. The reset
    // ends the read of sessions before renewSessionLocked updates that same table.
    st.reset();
    renewSessionLocked(tokenHash, last, now);
    return user;
  });
}

std::optional<User> Store::sessionUser(const std::string& tokenHash, std::int64_t now, std::int64_t idleMs) {
  return locked([&]() -> std::optional<User> {
    // Does the work of userForSession and the user lookup in one query. The numbered ?1 appears
    // twice but is bound once. For an unknown token the inner select gives NULL, id=NULL matches
    // no user, and the result is empty.
    auto st = db_.prepare(std::string("SELECT ") + kUserColumns +
                          ", (SELECT last_used_at FROM sessions WHERE token_hash=?1)"
                          " FROM users WHERE id=(SELECT user_id FROM sessions WHERE token_hash=?1)");
    st.bind(1, tokenHash);
    if (!st.step()) return std::nullopt;
    // Index 9 is last_used_at, appended after the user columns; the idle rule is the same as in
    // userForSession and the two should stay in step.
    if (idleMs > 0 && st.int64(9) < now - idleMs) return std::nullopt;
    auto user = readUser(st);
    auto last = st.int64(9);
    st.reset();
    renewSessionLocked(tokenHash, last, now);
    return user;
  });
}

void Store::removeOtherSessions(const std::string& userId, const std::string& keepTokenHash) {
  return locked([&]() -> void {
    // If keepTokenHash belongs to none of the user's sessions, they are all removed.
    db_.prepare("DELETE FROM sessions WHERE user_id=? AND token_hash<>?").bind(1, userId).bind(2, keepTokenHash).run();
  });
}

void Store::removeSession(const std::string& tokenHash) {
  return locked([&]() -> void { db_.prepare("DELETE FROM sessions WHERE token_hash=?").bind(1, tokenHash).run(); });
}

std::vector<Profile> Store::profiles(const std::string& userId) {
  return locked([&]() -> std::vector<Profile> {
    // position is given once, when saveProfile inserts the row, so profiles come back in the order
    // they were added and editing one does not move it.
    auto st = db_.prepare(
        "SELECT game, class_name, level, party, difficulty, notes FROM profiles WHERE user_id=? ORDER BY position");
    st.bind(1, userId);
    std::vector<Profile> out;
    while (st.step()) out.push_back(readProfile(st));
    return out;
  });
}

std::optional<Profile> Store::profile(const std::string& userId, const std::string& game) {
  return locked([&]() -> std::optional<Profile> {
    auto st = db_.prepare(
        "SELECT game, class_name, level, party, difficulty, notes FROM profiles WHERE user_id=? AND game=?");
    st.bind(1, userId).bind(2, game);
    if (!st.step()) return std::nullopt;
    return readProfile(st);
  });
}

bool Store::saveProfile(const std::string& userId, const Profile& p, int maxProfiles) {
  return locked([&]() -> bool {
    // The lookup, the count and the insert share one transaction, so the limit is checked against
    // the same rows the insert adds to.
    return transaction(db_, [&] {
      auto exists = db_.prepare("SELECT 1 FROM profiles WHERE user_id=? AND game=?");
      exists.bind(1, userId).bind(2, p.game);
      // An existing profile is updated before the limit is looked at, so a user who is at or over
      // maxProfiles can still edit what they have.
      if (exists.step()) {
        db_.prepare(
               "UPDATE profiles SET class_name=?, level=?, party=?, difficulty=?, notes=? WHERE user_id=? AND game=?")
            .bindAll(p.className, p.level, p.party, p.difficulty, p.notes, userId, p.game)
            .run();
        return true;
      }
      // The next position comes from the maximum and not the count, because deletions leave gaps.
      // With positions 1 and 3 left, the count is 2 and the maximum 3, so the new row gets 4,
      // where count plus one would repeat 3. With no rows COALESCE gives 0 and the first position
      // is 1.
      auto count = db_.prepare("SELECT COUNT(*), COALESCE(MAX(position), 0) FROM profiles WHERE user_id=?");
      count.bind(1, userId);
      count.step();
      // A maxProfiles of 0 refuses every new profile, unlike the usage limits below, where 0 means
      // no limit.
      if (count.int64(0) >= maxProfiles) return false;
      db_.prepare(
             "INSERT INTO profiles(user_id, game, class_name, level, party, difficulty, notes, position) "
             "VALUES(?,?,?,?,?,?,?,?)")
          .bindAll(userId, p.game, p.className, p.level, p.party, p.difficulty, p.notes, count.int64(1) + 1)
          .run();
      return true;
    });
  });
}

void Store::deleteProfile(const std::string& userId, const std::string& game) {
  return locked([&]() -> void {
    db_.prepare("DELETE FROM profiles WHERE user_id=? AND game=?").bind(1, userId).bind(2, game).run();
  });
}

int Store::questionsOn(const std::string& userId, const std::string& day) {
  return locked([&]() -> int {
    auto st = db_.prepare("SELECT questions FROM usage WHERE user_id=? AND day=?");
    st.bind(1, userId).bind(2, day);
    // No row for the day means nothing was used yet.
    return st.step() ? static_cast<int>(st.int64(0)) : 0;
  });
}

int Store::voiceMessagesOn(const std::string& userId, const std::string& day) {
  return locked([&]() -> int {
    auto st = db_.prepare("SELECT voice_messages FROM usage WHERE user_id=? AND day=?");
    st.bind(1, userId).bind(2, day);
    return st.step() ? static_cast<int>(st.int64(0)) : 0;
  });
}

// Checks and counts in one step, so two requests cannot both take the last place. Answers the
// day's number including this message, or nothing when the limit is reached: with limit 3 and 2
// used it returns 3, and the next call returns nullopt. A limit of 0 or less never refuses.
std::optional<int> Store::reserveVoiceMessage(const std::string& userId, const std::string& day, int limit) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&]() -> std::optional<int> {
    auto st = db_.prepare("SELECT voice_messages FROM usage WHERE user_id=? AND day=?");
    st.bind(1, userId).bind(2, day);
    int used = st.step() ? static_cast<int>(st.int64(0)) : 0;
    if (limit > 0 && used >= limit) return std::nullopt;
    // The first message of a day creates the row. If the row is already there, perhaps from a
    // question, only voice_messages changes and the question count is kept.
    db_.prepare(
           "INSERT INTO usage(user_id, day, voice_messages) VALUES(?,?,1) "
           "ON CONFLICT(user_id, day) DO UPDATE SET voice_messages=usage.voice_messages+1")
        .bind(1, userId)
        .bind(2, day)
        .run();
    return used + 1;
  });
}

// Pass the day the message was reserved on, not the current one: after midnight they name
// different rows.
void Store::refundVoiceMessage(const std::string& userId, const std::string& day) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE usage SET voice_messages=MAX(voice_messages-1, 0) WHERE user_id=? AND day=?")
      .bind(1, userId)
      .bind(2, day)
      .run();
}

// The caller must hold the store's lock, because the counts are read first and the increment is
// written later. The order of the checks decides which verdict is given when several limits are
// reached: monthly fair use, then daily fair use, then the daily allowance. With fairUseDaily 50
// and daily 10, 60 used gives FairUseDaily and 20 used gives DailyAllowance. A limit of 0 is
// skipped.
QuestionVerdict Store::reserveLocked(const std::string& userId, const std::string& day,
                                     const QuestionLimits& limits) {
  auto today = db_.prepare("SELECT questions FROM usage WHERE user_id=? AND day=?");
  today.bind(1, userId).bind(2, day);
  std::int64_t usedToday = today.step() ? today.int64(0) : 0;
  if (limits.fairUseMonthly > 0) {
    // The month is the first seven characters of day, so day has to be written as YYYY-MM-DD. SQL
    // substr counts from 1 and the C++ one from 0, so both take the same part. The sum includes
    // today.
    auto month = db_.prepare("SELECT COALESCE(SUM(questions), 0) FROM usage WHERE user_id=? AND substr(day,1,7)=?");
    month.bind(1, userId).bind(2, day.substr(0, 7));
    month.step();
    if (month.int64(0) >= limits.fairUseMonthly) return QuestionVerdict::FairUseMonthly;
  }
  if (limits.fairUseDaily > 0 && usedToday >= limits.fairUseDaily) return QuestionVerdict::FairUseDaily;
  if (limits.daily > 0 && usedToday >= limits.daily) return QuestionVerdict::DailyAllowance;
  // Reached only when no limit refused, so a refused question is not counted.
  db_.prepare(
         "INSERT INTO usage(user_id, day, questions) VALUES(?,?,1) "
         "ON CONFLICT(user_id, day) DO UPDATE SET questions=usage.questions+1")
      .bind(1, userId)
      .bind(2, day)
      .run();
  return QuestionVerdict::Ok;
}

// Takes back one reserveLocked increment and needs the same day that was reserved. It is an update
// only, so a day without a row stays without one.
void Store::refundQuestion(const std::string& userId, const std::string& day) {
  return locked([&]() -> void {
    db_.prepare("UPDATE usage SET questions=MAX(questions-1, 0) WHERE user_id=? AND day=?")
        .bind(1, userId)
        .bind(2, day)
        .run();
  });
}

GameRequestOutcome Store::addGameRequest(const std::string& userId, const std::string& nameKey,
                                         const std::string& name, const std::optional<std::string>& steamAppId,
                                         const std::string& lang, std::int64_t now, std::int64_t dayStart,
                                         int dailyLimit) {
  return locked([&]() -> GameRequestOutcome {
    return transaction(db_, [&] {
      GameRequestOutcome out;
      // Matches on either the name key or the Steam id. Without a steamAppId the comparison with
      // NULL is never true, so the name key alone decides.
      auto dup = db_.prepare(
          "SELECT 1 FROM game_requests WHERE user_id=? AND (name_key=? OR (steam_app_id IS NOT NULL AND "
          "steam_app_id=?))");
      dup.bind(1, userId).bind(2, nameKey).bind(3, steamAppId);
      out.duplicate = dup.step();
      // The caller chooses where the day begins through dayStart, and with it the time zone the
      // daily limit follows.
      auto used = db_.prepare("SELECT COUNT(*) FROM game_requests WHERE user_id=? AND created_at>=?");
      used.bind(1, userId).bind(2, dayStart);
      used.step();
      out.usedToday = static_cast<int>(used.int64(0));
      // A repeated request adds no row and is not held to the limit, but still goes on to get the
      // current count.
      if (!out.duplicate) {
        if (dailyLimit > 0 && out.usedToday >= dailyLimit) {
          // Returns before the count below is taken, so count keeps its initial value in a limited
          // outcome.
          out.limited = true;
          return out;
        }
        db_.prepare(
               "INSERT INTO game_requests(user_id, name_key, name, steam_app_id, lang, created_at) VALUES(?,?,?,?,?,?)")
            .bindAll(userId, nameKey, name, steamAppId, lang, now)
            .run();
        ++out.usedToday;
      }
      // Runs after the insert, so the user's own request is included. DISTINCT counts users and
      // not rows: someone who asked once by name and once under another name with the same Steam
      // id counts once.
      auto count = db_.prepare(
          "SELECT COUNT(DISTINCT user_id) FROM game_requests WHERE name_key=? OR (steam_app_id IS NOT NULL AND "
          "steam_app_id=?)");
      count.bind(1, nameKey).bind(2, steamAppId);
      count.step();
      out.count = static_cast<int>(count.int64(0));
      return out;
    });
  });
}

}  // namespace hinto::store

namespace hinto::store {

std::optional<TryCount> Store::tries(const std::string& key) {
  return locked([&]() -> std::optional<TryCount> {
    auto st = db_.prepare("SELECT failures, last_at, until_at FROM sign_in_tries WHERE key=?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return TryCount{static_cast<int>(st.int64(0)), st.int64(1), st.int64(2)};
  });
}

// Reads, changes and writes one key's record in a single transaction, so simultaneous failures are
// not lost. The callback runs with the lock held and the transaction open, so it should be quick;
// for a key without a row it gets a default TryCount.
void Store::changeTries(const std::string& key, const std::function<void(TryCount&)>& change) {
  locked([&] {
    transaction(db_, [&] {
      TryCount t;
      {
        // The inner scope ends this select before the same row is deleted or written below.
        auto st = db_.prepare("SELECT failures, last_at, until_at FROM sign_in_tries WHERE key=?");
        st.bind(1, key);
        if (st.step()) t = {static_cast<int>(st.int64(0)), st.int64(1), st.int64(2)};
      }
      change(t);
      // No failures is stored as no row, so a callback that resets failures to 0 also drops lastAt
      // and untilAt.
      if (t.failures == 0) {
        db_.prepare("DELETE FROM sign_in_tries WHERE key=?").bind(1, key).run();
        return;
      }
      db_.prepare(
             "INSERT INTO sign_in_tries(key, failures, last_at, until_at) VALUES(?,?,?,?) ON CONFLICT(key) DO UPDATE "
             "SET failures=excluded.failures, last_at=excluded.last_at, until_at=excluded.until_at")
          .bindAll(key, t.failures, t.lastAt, t.untilAt)
          .run();
    });
  });
}

void Store::forgetTries(std::int64_t before) {
  // Both times must have passed. With before at 1000, a row last tried at 400 but with until_at
  // 1500 is kept, so cleaning up does not cut a running wait short.
  locked([&] { db_.prepare("DELETE FROM sign_in_tries WHERE last_at<? AND until_at<?").bindAll(before, before).run(); });
}

}  // namespace hinto::store
