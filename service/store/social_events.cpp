// Each player's events in their own numbering, kept for a while so that a socket that comes back
// is handed what it missed.
#include <algorithm>
#include <map>

#include "store/social.hpp"

namespace hinto::store {

namespace {
constexpr std::size_t kRowsPerStatement = 100;

std::string rows(std::size_t n, const char* one) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += one;
  }
  return out;
}
}  // namespace

std::vector<std::int64_t> SocialStore::appendEvents(const std::vector<std::string>& users, const std::string& body,
                                                    std::int64_t now) {
  std::vector<std::string> distinct;
  for (const auto& u : users)
    if (std::find(distinct.begin(), distinct.end(), u) == distinct.end()) distinct.push_back(u);
  std::map<std::string, std::int64_t> seqOf;
  std::lock_guard lk(mu_);
  transaction(db_, [&] {
    // A group's members in a few statements, not two per member: a server costs a round trip each.
    for (std::size_t from = 0; from < distinct.size(); from += kRowsPerStatement) {
      std::size_t n = std::min(kRowsPerStatement, distinct.size() - from);
      auto bump = db_.prepare("INSERT INTO event_counters(user_id, seq) VALUES" + rows(n, "(?,1)") +
                              " ON CONFLICT(user_id) DO UPDATE SET seq=event_counters.seq+1 RETURNING user_id, seq");
      for (std::size_t i = 0; i < n; ++i) bump.bind(static_cast<int>(i + 1), distinct[from + i]);
      while (bump.step()) seqOf[bump.text(0)] = bump.int64(1);
      bump.reset();
      auto add = db_.prepare("INSERT INTO user_events(user_id, seq, body, at) VALUES" + rows(n, "(?,?,?,?)"));
      for (std::size_t i = 0; i < n; ++i) {
        const auto& u = distinct[from + i];
        int c = static_cast<int>(i * 4);
        add.bind(c + 1, u).bind(c + 2, seqOf[u]).bind(c + 3, body).bind(c + 4, now);
      }
      add.run();
    }
  });
  std::vector<std::int64_t> out;
  out.reserve(users.size());
  for (const auto& u : users) out.push_back(seqOf[u]);
  return out;
}

Backlog SocialStore::eventsAfter(const std::string& user, std::int64_t after, int max) {
  std::lock_guard lk(mu_);
  Backlog b;
  {
    auto st = db_.prepare("SELECT seq FROM event_counters WHERE user_id=?");
    st.bind(1, user);
    if (st.step()) b.latest = st.int64(0);
  }
  if (after > b.latest || after < 0) return b;  // numbers this store never gave: start again
  if (after == b.latest) {
    b.complete = true;
    return b;
  }
  if (b.latest - after > max) return b;
  // Bounded by the counter just read: on a database server, events committed since then are newer
  // than this backlog and reach the socket through its gate.
  auto st = db_.prepare("SELECT seq, body FROM user_events WHERE user_id=? AND seq>? AND seq<=? ORDER BY seq LIMIT ?");
  st.bind(1, user).bind(2, after).bind(3, b.latest).bind(4, static_cast<std::int64_t>(max));
  std::int64_t expect = after + 1;
  while (st.step()) {
    if (st.int64(0) != expect) break;  // a gap: older events were dropped
    b.events.emplace_back(expect++, st.text(1));
  }
  st.reset();
  b.complete = expect == b.latest + 1;
  if (!b.complete) b.events.clear();
  return b;
}

void SocialStore::pruneEvents(std::int64_t olderThan) {
  std::lock_guard lk(mu_);
  db_.prepare("DELETE FROM user_events WHERE at<?").bind(1, olderThan).run();
}

}  // namespace hinto::store
