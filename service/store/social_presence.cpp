// Presence shared by every instance: sockets counted per player and instance, read through the
// instances' beats so that the sockets of an instance that died stop counting.
#include "store/social.hpp"

namespace hinto::store {

namespace {
// A row counts when this instance wrote it (?2) or its instance beat since ?3.
constexpr const char* kLive =
    "(p.instance=?2 OR EXISTS (SELECT 1 FROM instances i WHERE i.id=p.instance AND i.seen_at>=?3))";
}  // namespace

void SocialStore::setInstance(const std::string& id, std::int64_t staleMs) {
  std::lock_guard lk(mu_);
  instance_ = id;
  staleMs_ = staleMs;
}

// The caller must hold mu_. A row counts whatever its sockets value, so a row left behind at zero
// would keep the player online. The numbered parameters must stay in the order kLive expects:
// player, this instance, oldest beat that still counts. With now at 100000 and staleMs_ at 30000,
// a beat at 70000 counts and one at 69999 does not.
bool SocialStore::onlineLocked(const std::string& userId, std::int64_t now) {
  auto st = db_.prepare(std::string("SELECT 1 FROM presence p WHERE p.user_id=?1 AND ") + kLive + " LIMIT 1");
  st.bindAll(userId, instance_, now - staleMs_);
  return st.step();
}

// Answers true only when the player had no live socket on any instance before this one.
bool SocialStore::connectSocket(const std::string& userId, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    // Read before the insert, since the new row carries this instance's id and would itself count
    // as live.
    bool was = onlineLocked(userId, now);
    // A first socket here takes the game the player announced through the other instances.
    db_.prepare(std::string("INSERT INTO presence(user_id, instance, sockets, game, changed_at) VALUES(?1, ?2, 1, "
                            "(SELECT p.game FROM presence p WHERE p.user_id=?1 AND ") +
                kLive +
                " ORDER BY p.changed_at DESC LIMIT 1), ?4) "
                "ON CONFLICT(user_id, instance) DO UPDATE SET sockets=presence.sockets+1")
        .bindAll(userId, instance_, now - staleMs_, now)
        .run();
    return !was;
  });
}

// Answers true when no live row is left on any instance.
bool SocialStore::disconnectSocket(const std::string& userId, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    db_.prepare("UPDATE presence SET sockets=sockets-1 WHERE user_id=? AND instance=?").bindAll(userId, instance_).run();
    // Presence is judged by the row, not the count: 2 sockets become 1 and the row stays, 1
    // becomes 0 and it has to go before the check below.
    db_.prepare("DELETE FROM presence WHERE user_id=? AND instance=? AND sockets<=0").bindAll(userId, instance_).run();
    return !onlineLocked(userId, now);
  });
}

bool SocialStore::setGame(const std::string& userId, const std::optional<std::string>& game, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    auto own = db_.prepare("SELECT game FROM presence WHERE user_id=? AND instance=?");
    own.bindAll(userId, instance_);
    // Without a row here the player has no socket on this instance, and nothing is stored. An
    // unchanged game also answers false and leaves changed_at alone.
    if (!own.step() || own.optText(0) == game) return false;
    own.reset();
    // Every instance's row, so the player has one game whichever socket goes first.
    db_.prepare("UPDATE presence SET game=?, changed_at=? WHERE user_id=?").bindAll(game, now, userId).run();
    return true;
  });
}

Seen SocialStore::seen(const std::string& userId, std::int64_t now) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(std::string("SELECT p.game FROM presence p WHERE p.user_id=?1 AND ") + kLive +
                        " ORDER BY p.changed_at DESC LIMIT 1");
  st.bindAll(userId, instance_, now - staleMs_);
  if (!st.step()) return {};
  return Seen{true, st.optText(0)};
}

std::map<std::string, Seen> SocialStore::friendsSeen(const std::string& userId, std::int64_t now) {
  std::lock_guard lk(mu_);
  // A friendship may hold the player in either column, so both directions are gathered. Friends
  // without a live row are absent from the result.
  auto st = db_.prepare(std::string("SELECT p.user_id, p.game FROM presence p WHERE p.user_id IN "
                                    "(SELECT user_b FROM friendships WHERE user_a=?1 UNION ALL "
                                    "SELECT user_a FROM friendships WHERE user_b=?1) AND ") +
                        kLive + " ORDER BY p.changed_at");
  st.bindAll(userId, instance_, now - staleMs_);
  std::map<std::string, Seen> out;
  while (st.step()) out[st.text(0)] = Seen{true, st.optText(1)};  // the latest change wins
  return out;
}

std::vector<std::string> SocialStore::takeOverSockets(bool ownToo, std::int64_t now) {
  std::lock_guard lk(mu_);
  // An instance with no row in instances counts as gone too. The text is a whole WHERE clause with
  // OR at its top level; wrap it in parentheses before adding an AND.
  const std::string gone =
      "(?1=1 AND instance=?2) OR (instance<>?2 AND NOT EXISTS "
      "(SELECT 1 FROM instances i WHERE i.id=presence.instance AND i.seen_at>=?3))";
  return transaction(db_, [&] {
    std::vector<std::string> users, offline;
    {
      // The players are collected first because the DELETE removes the only trace of them, and the
      // block closes this read before that write.
      auto st = db_.prepare("SELECT DISTINCT user_id FROM presence WHERE " + gone);
      st.bindAll(ownToo, instance_, now - staleMs_);
      while (st.step()) users.push_back(st.text(0));
    }
    if (users.empty()) return offline;
    db_.prepare("DELETE FROM presence WHERE " + gone).bindAll(ownToo, instance_, now - staleMs_).run();
    // A player who also has a row on a live instance stays online and is not reported.
    for (const auto& u : users)
      if (!onlineLocked(u, now)) offline.push_back(u);
    return offline;
  });
}

}  // namespace hinto::store
