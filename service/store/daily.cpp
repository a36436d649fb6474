// Per-player daily allowances of the media endpoints.
#include "store/store.hpp"

namespace hinto::store {

// Counts one use unless the limit is reached. A limit of 0 or less means no limit, though uses are
// still counted.
bool Store::takeDaily(const std::string& userId, const std::string& day, const std::string& kind, int limit,
                      int& used) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    auto st = db_.prepare("SELECT count FROM daily_usage WHERE user_id=? AND day=? AND kind=?");
    st.bind(1, userId).bind(2, day).bind(3, kind);
    // The count before this call: with limit 3 and 2 used, the call succeeds, stores 3 and reports
    // 2; the next is refused and reports 3.
    used = st.step() ? static_cast<int>(st.int64(0)) : 0;
    if (limit > 0 && used >= limit) return false;
    db_.prepare(
           "INSERT INTO daily_usage(user_id, day, kind, count) VALUES(?,?,?,1) "
           "ON CONFLICT(user_id, day, kind) DO UPDATE SET count=daily_usage.count+1")
        .bind(1, userId)
        .bind(2, day)
        .bind(3, kind)
        .run();
    return true;
  });
}

// Never goes below zero, and creates no row where nothing was taken.
void Store::refundDaily(const std::string& userId, const std::string& day, const std::string& kind) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE daily_usage SET count=MAX(count-1, 0) WHERE user_id=? AND day=? AND kind=?")
      .bind(1, userId)
      .bind(2, day)
      .bind(3, kind)
      .run();
}

}  // namespace hinto::store
