// Groups: membership, ownership, messages with mentions and replies, reactions, pin and read marks.
#include <nlohmann/json.hpp>

#include "store/social.hpp"

namespace hinto::store {

namespace {
using json = nlohmann::json;

// The order must match the column numbers 0 to 10 in readGroupMessages, which is why the SELECTs
// for group messages share this constant. A NULL image_id comes back as an empty string, which is
// how GroupMessage expresses having no image.
constexpr const char* kGroupMessageColumns =
    "seq, id, group_id, from_user, from_name, text, COALESCE(image_id, ''), mentions, reply_to, deleted, created_at";

// Reads the JSON that addGroupMessage stored. Parsing is told not to throw: bad text gives a
// discarded value, which is not an object and so yields nullopt. Keys that are absent become empty
// strings, so one damaged row does not break a whole page.
std::optional<Quote> quoteFrom(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return Quote{j.value("id", ""), j.value("fromName", ""), j.value("text", "")};
}

// What the pinned bar shows of a message.
std::string pinText(const GroupMessage& m) { return m.text.empty() && !m.imageId.empty() ? "📷" : m.text; }
}  // namespace

// Needs a statement that selects kGroupMessageColumns with its parameters already bound, and a
// caller that holds mu_. Rows come back in the statement's own order.
std::vector<GroupMessage> SocialStore::readGroupMessages(Stmt& st) {
  std::vector<GroupMessage> out;
  while (st.step()) {
    GroupMessage m;
    m.seq = st.int64(0);
    m.id = st.text(1);
    m.groupId = st.text(2);
    m.from = st.text(3);
    m.fromName = st.text(4);
    m.text = st.text(5);
    m.imageId = st.text(6);
    // Unreadable JSON or elements that are not strings are skipped, leaving the message with fewer
    // mentions or none.
    auto mentions = json::parse(st.text(7), nullptr, false);
    if (mentions.is_array())
      for (auto& v : mentions)
        if (v.is_string()) m.mentions.push_back(v.get<std::string>());
    m.replyTo = quoteFrom(st.optText(8));
    m.deleted = st.int64(9) != 0;
    m.createdAt = st.int64(10);
    out.push_back(std::move(m));
  }
  // Done after the row loop, so st is read to its end before further queries run. This costs one
  // query per message, which makes the page limit matter.
  for (auto& m : out) m.reactions = reactionsLocked("group_reactions", m.id);
  return out;
}

std::string SocialStore::createGroup(const std::string& owner, const std::string& name,
                                     const std::vector<std::string>& members, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    std::string id = newId_();
    db_.prepare("INSERT INTO groups(id, name, owner, created_at) VALUES(?,?,?,?)").bindAll(id, name, owner, now).run();
    // Duplicates in the member list are ignored. The owner is added first, so naming the owner
    // again among the members does not change their joined_at.
    auto add = [&](const std::string& user, std::int64_t at) {
      db_.prepare("INSERT OR IGNORE INTO group_members(group_id, user_id, joined_at) VALUES(?,?,?)")
          .bindAll(id, user, at)
          .run();
    };
    add(owner, now);
    std::int64_t order = 0;
    // With now at 7 the owner gets joined_at 7 and the chosen members 7001, 7002 and so on. The
    // column is therefore for sorting and is not a plain timestamp. leaveGroup relies on the same
    // order to choose the next owner.
    for (const auto& m : members) add(m, now * 1000 + ++order);  // keeps the chosen order after the owner
    return id;
  });
}

// Builds the whole group as one viewer sees it: the members, pin and name are the same for
// everybody, while the unread counts belong to viewer. The caller must hold mu_. Membership is not
// checked here.
std::optional<Group> SocialStore::groupLocked(const std::string& groupId, const std::string& viewer) {
  auto st = db_.prepare("SELECT id, name, owner, pinned_message, created_at FROM groups WHERE id=?");
  st.bind(1, groupId);
  if (!st.step()) return std::nullopt;
  Group g;
  g.id = st.text(0);
  g.name = st.text(1);
  g.owner = st.text(2);
  auto pinned = st.optText(3);
  g.createdAt = st.int64(4);
  // The first sort key is true only for the current owner, which puts them on top even after a
  // handover, when their joined_at is not the smallest.
  auto mem = db_.prepare(
      "SELECT u.id, u.display_name, u.hide_presence, u.hide_game FROM group_members m JOIN users u ON u.id=m.user_id "
      "WHERE m.group_id=? ORDER BY (u.id=?2) DESC, m.joined_at, u.id");
  mem.bind(1, groupId).bind(2, g.owner);
  while (mem.step()) g.members.push_back(Person{mem.text(0), mem.text(1), mem.int64(2) != 0, mem.int64(3) != 0});
  if (pinned) {
    // A pin whose message is gone or marked deleted gives no row, and the group is then shown
    // without a pin.
    auto p = db_.prepare(std::string("SELECT ") + kGroupMessageColumns + " FROM group_messages WHERE id=? AND deleted=0");
    p.bind(1, *pinned);
    auto list = readGroupMessages(p);
    if (!list.empty()) g.pinned = Quote{list[0].id, list[0].fromName, pinText(list[0])};
  }
  // Counts messages after the viewer's read mark, leaving out deleted ones, their own, and those
  // from people they have blocked. With the mark at 40 and messages 41, 42 (deleted) and 43
  // (mentioning the viewer), unread is 2 and mentionUnread is 1. For someone who is not a member
  // the mark is NULL, the comparison is never true, and both counts are 0.
  auto unread = db_.prepare(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN EXISTS(SELECT 1 FROM group_mentions x WHERE x.user_id=?2 AND "
      "x.message_seq=g.seq) THEN 1 ELSE 0 END), 0) FROM group_messages g WHERE g.group_id=?1 AND g.deleted=0 AND g.from_user<>?2 AND "
      "g.seq>(SELECT last_read_seq FROM group_members WHERE group_id=?1 AND user_id=?2) AND "
      "NOT EXISTS(SELECT 1 FROM blocks b WHERE b.blocker=?2 AND b.blocked=g.from_user)");
  unread.bind(1, groupId).bind(2, viewer);
  if (unread.step()) {
    g.unread = static_cast<int>(unread.int64(0));
    g.mentionUnread = static_cast<int>(unread.int64(1));
  }
  return g;
}

std::optional<Group> SocialStore::group(const std::string& groupId, const std::string& viewer) {
  std::lock_guard lk(mu_);
  return groupLocked(groupId, viewer);
}

std::vector<Group> SocialStore::groupsOf(const std::string& user) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(
      "SELECT g.id FROM group_members m JOIN groups g ON g.id=m.group_id WHERE m.user_id=? ORDER BY g.created_at, g.id");
  st.bind(1, user);
  // The ids are collected first because groupLocked runs several queries of its own for each
  // group. It is used instead of group(), which would take mu_ again.
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.text(0));
  std::vector<Group> out;
  for (const auto& id : ids)
    if (auto g = groupLocked(id, user)) out.push_back(std::move(*g));
  return out;
}

bool SocialStore::isMember(const std::string& groupId, const std::string& user) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare("SELECT 1 FROM group_members WHERE group_id=? AND user_id=?");
  st.bind(1, groupId).bind(2, user);
  return st.step();
}

std::vector<std::string> SocialStore::memberIds(const std::string& groupId) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare("SELECT user_id FROM group_members WHERE group_id=?");
  st.bind(1, groupId);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Ok for members, or for the owner alone when ownerOnly is set. A group that does not exist and a
// group the user is not in both give Missing; Forbidden is only ever told to members.
Access SocialStore::groupAccess(const std::string& groupId, const std::string& user, bool ownerOnly) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(
      "SELECT g.owner FROM groups g JOIN group_members m ON m.group_id=g.id WHERE g.id=? AND m.user_id=?");
  st.bind(1, groupId).bind(2, user);
  if (!st.step()) return Access::Missing;  // outsiders learn nothing of the group
  if (ownerOnly && st.text(0) != user) return Access::Forbidden;
  return Access::Ok;
}

void SocialStore::renameGroup(const std::string& groupId, const std::string& name) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE groups SET name=? WHERE id=?").bind(1, name).bind(2, groupId).run();
}

// Returns true only if the user was actually added. An existing member keeps their joined_at and
// read mark.
bool SocialStore::addMember(const std::string& groupId, const std::string& user, std::int64_t now) {
  std::lock_guard lk(mu_);
  // A newcomer starts with nothing unread.
  db_.prepare(
         "INSERT OR IGNORE INTO group_members(group_id, user_id, joined_at, last_read_seq) VALUES(?1,?2,?3,"
         "COALESCE((SELECT MAX(seq) FROM group_messages WHERE group_id=?1), 0))")
      .bindAll(groupId, user, now * 1000 + 999)
      .run();
  // The + 999 puts joined_at on the same scale as in createGroup: with now at 7 it is 7999, which
  // sorts after the chosen members at 7001 and 7002.
  return db_.changes() > 0;
}

// Leaves the owner column and the user's past messages alone. Passing on ownership is done in
// leaveGroup.
bool SocialStore::removeMember(const std::string& groupId, const std::string& user) {
  std::lock_guard lk(mu_);
  db_.prepare("DELETE FROM group_members WHERE group_id=? AND user_id=?").bind(1, groupId).bind(2, user).run();
  return db_.changes() > 0;
}

void SocialStore::leaveGroup(const std::string& groupId, const std::string& user) {
  std::lock_guard lk(mu_);
  transaction(db_, [&] {
    // The leaver's row goes first, so the search for a successor below cannot pick them again.
    db_.prepare("DELETE FROM group_members WHERE group_id=? AND user_id=?").bind(1, groupId).bind(2, user).run();
    auto owner = db_.prepare("SELECT owner FROM groups WHERE id=?");
    owner.bind(1, groupId);
    // An ordinary member leaving, or an unknown group, needs nothing more.
    if (!owner.step() || owner.text(0) != user) return;
    // The owner leaving hands the group to the longest-standing member, or ends an empty group.
    auto next = db_.prepare("SELECT user_id FROM group_members WHERE group_id=? ORDER BY joined_at, user_id LIMIT 1");
    // The smallest joined_at wins and the user id breaks ties. With remaining members at 7001,
    // 7002 and 9999, the one at 7001 becomes owner.
    next.bind(1, groupId);
    if (next.step()) db_.prepare("UPDATE groups SET owner=? WHERE id=?").bind(1, next.text(0)).bind(2, groupId).run();
    else db_.prepare("DELETE FROM groups WHERE id=?").bind(1, groupId).run();
  });
}

void SocialStore::deleteGroup(const std::string& groupId) {
  std::lock_guard lk(mu_);
  transaction(db_, [&] {
    // Must come before the group is deleted. Images are tied to messages only by the image_id
    // value, with no foreign key, so the cascade does not reach them, and once the messages are
    // gone their image ids can no longer be found.
    db_.prepare("DELETE FROM message_images WHERE id IN (SELECT image_id FROM group_messages WHERE group_id=?)")
        .bind(1, groupId)
        .run();
    // Members, messages, mentions and reactions follow through ON DELETE CASCADE, which SQLite
    // only honours because migrate() turns foreign_keys on.
    db_.prepare("DELETE FROM groups WHERE id=?").bind(1, groupId).run();
  });
}

// Stores the image, the message, its mention rows and the sender's read mark in one transaction,
// then returns the message as built, with its new id and seq, without reading it back.
GroupMessage SocialStore::addGroupMessage(const std::string& groupId, const std::string& from,
                                          const std::string& fromName, const std::string& text,
                                          const std::optional<MessageImage>& image, const std::vector<std::string>& mentions,
                                          const std::optional<Quote>& replyTo, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    GroupMessage m;
    m.id = newId_();
    m.groupId = groupId;
    m.from = from;
    m.fromName = fromName;
    m.text = text;
    m.mentions = mentions;
    m.replyTo = replyTo;
    m.createdAt = now;
    if (image) m.imageId = storeImageLocked(from, *image, now);
    std::optional<std::string> reply;
    // The quote is saved as a copy of its id, name and text, so showing a reply never needs the
    // quoted message. quoteFrom reads the same three keys.
    if (replyTo) reply = json{{"id", replyTo->id}, {"fromName", replyTo->fromName}, {"text", replyTo->text}}.dump();
    db_.prepare(
           "INSERT INTO group_messages(id, group_id, from_user, from_name, text, image_id, mentions, reply_to, "
           "created_at) VALUES(?,?,?,?,?,?,?,?,?)")
        .bindAll(m.id, groupId, from, fromName, text,
                 m.imageId.empty() ? std::optional<std::string>() : std::optional<std::string>(m.imageId),
                 json(mentions).dump(), reply, now)
        .run();
    // Has to be read before the mention inserts below, because a later insert can change the last
    // inserted id.
    m.seq = db_.lastInsertId();
    // Mentions are kept twice: as JSON on the message for display, and as rows here so groupLocked
    // can count them in SQL. A name listed twice gives one row.
    for (const auto& u : mentions)
      db_.prepare("INSERT OR IGNORE INTO group_mentions(message_seq, user_id) VALUES(?,?)").bind(1, m.seq).bind(2, u).run();
    // The sender has read everything up to their own message.
    db_.prepare("UPDATE group_members SET last_read_seq=? WHERE group_id=? AND user_id=?").bindAll(m.seq, groupId, from).run();
    return m;
  });
}

// Returns up to limit messages older than before, oldest first; an empty before means the newest
// page. An unknown id, or one from another group, gives nullopt, while reaching the start of the
// history gives an empty list. Deleted messages are included, with their flag set.
std::optional<std::vector<GroupMessage>> SocialStore::groupPage(const std::string& groupId, const std::string& before,
                                                                int limit) {
  std::lock_guard lk(mu_);
  std::int64_t beforeSeq = INT64_MAX;
  if (!before.empty()) {
    auto b = db_.prepare("SELECT seq FROM group_messages WHERE id=? AND group_id=?");
    b.bind(1, before).bind(2, groupId);
    if (!b.step()) return std::nullopt;
    beforeSeq = b.int64(0);
  }
  // Descending order makes LIMIT keep the messages nearest the cursor, and the reverse restores
  // reading order. With seqs 10, 12, 15 and 18, a cursor at 18 and a limit of 2, the query gives
  // 15, 12 and the caller gets 12, 15.
  auto st = db_.prepare(std::string("SELECT ") + kGroupMessageColumns +
                        " FROM group_messages WHERE group_id=? AND seq<? ORDER BY seq DESC LIMIT ?");
  st.bind(1, groupId).bind(2, beforeSeq).bind(3, limit);
  auto out = readGroupMessages(st);
  std::reverse(out.begin(), out.end());
  return out;
}

// Looks up by id alone, without regard to group or membership, and also returns messages marked
// deleted.
std::optional<GroupMessage> SocialStore::groupMessage(const std::string& id) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(std::string("SELECT ") + kGroupMessageColumns + " FROM group_messages WHERE id=?");
  st.bind(1, id);
  auto list = readGroupMessages(st);
  if (list.empty()) return std::nullopt;
  return list[0];
}

std::vector<Reaction> SocialStore::toggleGroupReaction(const std::string& messageId, const std::string& user,
                                                       const std::string& emoji, std::int64_t now) {
  // No lock here, since toggleReaction takes mu_ itself.
  return toggleReaction("group_reactions", messageId, user, emoji, now);
}

bool SocialStore::deleteGroupMessage(const std::string& messageId) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    // Runs before the update, which sets image_id to NULL and would leave nothing to find the
    // image by.
    db_.prepare("DELETE FROM message_images WHERE id=(SELECT image_id FROM group_messages WHERE id=?)").bind(1, messageId).run();
    // The row stays as an emptied marker, so its seq still works for read marks and as a page
    // cursor.
    db_.prepare("UPDATE group_messages SET deleted=1, text='', image_id=NULL, reply_to=NULL WHERE id=?")
        .bind(1, messageId)
        .run();
    db_.prepare("DELETE FROM group_reactions WHERE message_id=?").bind(1, messageId).run();
    db_.prepare("UPDATE groups SET pinned_message=NULL WHERE pinned_message=?").bind(1, messageId).run();
    // changes() speaks for the last statement only, so the result says whether a pin was cleared,
    // not whether the message existed. Adding a statement after the pin update would change its
    // meaning.
    return db_.changes() > 0;
  });
}

// A group has one pin, so a new message replaces the old one, and nullopt stores NULL and unpins.
void SocialStore::pin(const std::string& groupId, const std::optional<std::string>& messageId) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE groups SET pinned_message=? WHERE id=?").bind(1, messageId).bind(2, groupId).run();
}

void SocialStore::markGroupRead(const std::string& groupId, const std::string& user) {
  std::lock_guard lk(mu_);
  // Moves the mark to the group's highest seq, or to 0 if it has no messages. Since seq is shared
  // by all groups, a mark means something only within its own group.
  db_.prepare(
         "UPDATE group_members SET last_read_seq=COALESCE((SELECT MAX(seq) FROM group_messages WHERE group_id=?1), 0) "
         "WHERE group_id=?1 AND user_id=?2")
      .bind(1, groupId)
      .bind(2, user)
      .run();
}

}  // namespace hinto::store
