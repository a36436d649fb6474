// Direct messages, reactions and message images.
#include "store/social.hpp"

namespace hinto::store {

namespace {
// Gives a conversation one key whichever side asks: "u7" with "u2" and "u2" with "u7" both become
// "u2:u7". Stored rows depend on this form, so changing it would cut existing messages off from
// their conversation.
std::string pairKey(const std::string& a, const std::string& b) { return a < b ? a + ":" + b : b + ":" + a; }

// The order must match the column numbers in readDirect. The seen flag is not selected, as it only
// serves the unread counts.
constexpr const char* kDirectColumns =
    "seq, id, from_user, to_user, text, COALESCE(image_id, ''), read, deleted, created_at";

// Leaves reactions empty; directPage and directMessage fill them in with a query of their own.
DirectMessage readDirect(const Stmt& st) {
  DirectMessage m;
  m.seq = st.int64(0);
  m.id = st.text(1);
  m.from = st.text(2);
  m.to = st.text(3);
  m.text = st.text(4);
  m.imageId = st.text(5);
  m.read = st.int64(6) != 0;
  m.deleted = st.int64(7) != 0;
  m.createdAt = st.int64(8);
  return m;
}
}  // namespace

// Serves both direct and group messages. A table name cannot be a bound parameter, so it is
// spliced into the SQL and must be a constant from the code, never user input. The caller holds
// mu_. Earliest reactions come first.
std::vector<Reaction> SocialStore::reactionsLocked(const char* table, const std::string& messageId) {
  auto st = db_.prepare(std::string("SELECT emoji, user_id FROM ") + table + " WHERE message_id=? ORDER BY at, user_id, emoji");
  st.bind(1, messageId);
  std::vector<Reaction> out;
  while (st.step()) out.push_back(Reaction{st.text(0), st.text(1)});
  return out;
}

// The caller holds mu_ and runs this in the same transaction as the message insert, so an image is
// not kept without the message that refers to it.
std::string SocialStore::storeImageLocked(const std::string& owner, const MessageImage& image, std::int64_t now) {
  std::string id = newId_();
  db_.prepare("INSERT INTO message_images(id, owner, content_type, bytes, created_at) VALUES(?,?,?,?,?)")
      .bind(1, id)
      .bind(2, owner)
      .bind(3, image.contentType)
      .bindBlob(4, image.bytes.data(), static_cast<int>(image.bytes.size()))
      .bind(5, now)
      .run();
  return id;
}

DirectMessage SocialStore::addDirect(const std::string& from, const std::string& to, const std::string& text,
                                     const std::optional<MessageImage>& image, std::int64_t now) {
  std::lock_guard lk(mu_);
  DirectMessage m;
  m.id = newId_();
  m.from = from;
  m.to = to;
  m.text = text;
  m.createdAt = now;
  // Captures m by reference, so it uses the imageId present when it is called, not when it is
  // defined. An empty imageId is stored as NULL.
  auto insert = [&] {
    auto st = db_.prepare(
        "INSERT INTO direct_messages(id, pair, from_user, to_user, text, image_id, created_at) VALUES(?,?,?,?,?,?,?) "
        "RETURNING seq");
    st.bindAll(m.id, pairKey(from, to), from, to, text,
               m.imageId.empty() ? std::optional<std::string>() : std::optional<std::string>(m.imageId), now);
    // Without a seq the message could not be ordered or paged, so this is treated as a failure.
    if (!st.step()) throw std::runtime_error("direct message: no sequence number");
    m.seq = st.int64(0);
  };
  // A message alone is one statement, one round trip to a server: sends take turns (in stored
  // order) through this call, so its length sets how many go through a second.
  if (!image) {
    insert();
    return m;
  }
  return transaction(db_, [&] {
    // The image comes first because insert() writes its id into the message row.
    m.imageId = storeImageLocked(from, *image, now);
    insert();
    return m;
  });
}

// Works like groupPage: messages older than before, oldest first, with an empty before meaning the
// newest. The cursor must belong to this same conversation; otherwise the result is nullopt rather
// than an empty page.
std::optional<std::vector<DirectMessage>> SocialStore::directPage(const std::string& me, const std::string& peer,
                                                                  const std::string& before, int limit) {
  std::lock_guard lk(mu_);
  std::string pair = pairKey(me, peer);
  std::int64_t beforeSeq = INT64_MAX;
  if (!before.empty()) {
    auto b = db_.prepare("SELECT seq FROM direct_messages WHERE id=? AND pair=?");
    b.bind(1, before).bind(2, pair);
    if (!b.step()) return std::nullopt;
    beforeSeq = b.int64(0);
  }
  auto st = db_.prepare(std::string("SELECT ") + kDirectColumns +
                        " FROM direct_messages WHERE pair=? AND seq<? ORDER BY seq DESC LIMIT ?");
  st.bind(1, pair).bind(2, beforeSeq).bind(3, limit);
  std::vector<DirectMessage> out;
  while (st.step()) out.push_back(readDirect(st));
  std::reverse(out.begin(), out.end());
  // Runs after the rows have been read, with one query per message.
  for (auto& m : out) m.reactions = reactionsLocked("direct_reactions", m.id);
  return out;
}

bool SocialStore::hasDirectHistory(const std::string& a, const std::string& b) {
  std::lock_guard lk(mu_);
  // Deleted messages still count, since their rows remain.
  auto st = db_.prepare("SELECT 1 FROM direct_messages WHERE pair=? LIMIT 1");
  st.bind(1, pairKey(a, b));
  return st.step();
}

// Marks everything peer sent to me as both read and seen. Only rows still unread are touched, so
// the result is the number newly read, and a second call straight after returns 0.
int SocialStore::markDirectRead(const std::string& me, const std::string& peer) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE direct_messages SET read=1, seen=1 WHERE to_user=? AND from_user=? AND read=0")
      .bind(1, me)
      .bind(2, peer)
      .run();
  return static_cast<int>(db_.changes());
}

// Clears the messages from directUnread without setting read, so the read flag on each message
// still shows it as unread.
void SocialStore::markDirectSeen(const std::string& me, const std::string& peer) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE direct_messages SET seen=1 WHERE to_user=? AND from_user=? AND seen=0")
      .bind(1, me)
      .bind(2, peer)
      .run();
}

std::map<std::string, int> SocialStore::directUnread(const std::string& me) {
  std::lock_guard lk(mu_);
  // A former friend's or a blocker's messages cannot be opened, so they count for nothing.
  auto st = db_.prepare(
      "SELECT d.from_user, COUNT(*) FROM direct_messages d JOIN friendships f ON "
      "(f.user_a=d.from_user AND f.user_b=?1) OR (f.user_a=?1 AND f.user_b=d.from_user) "
      "WHERE d.to_user=?1 AND d.seen=0 AND d.deleted=0 AND NOT EXISTS(SELECT 1 FROM blocks b WHERE "
      "(b.blocker=?1 AND b.blocked=d.from_user) OR (b.blocker=d.from_user AND b.blocked=?1)) GROUP BY d.from_user");
  // The friendship join cannot double a count, because a pair is stored once and matches on one
  // side only. Senders with nothing unseen have no entry in the map, rather than an entry of 0.
  st.bind(1, me);
  std::map<std::string, int> out;
  while (st.step()) out[st.text(0)] = static_cast<int>(st.int64(1));
  return out;
}

std::optional<DirectMessage> SocialStore::directMessage(const std::string& id) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(std::string("SELECT ") + kDirectColumns + " FROM direct_messages WHERE id=?");
  st.bind(1, id);
  // The lookup is by id alone, so a message marked deleted is returned too, with empty text.
  if (!st.step()) return std::nullopt;
  auto m = readDirect(st);
  m.reactions = reactionsLocked("direct_reactions", m.id);
  return m;
}

// A second identical reaction by the same player takes the first back.
std::vector<Reaction> SocialStore::toggleReaction(const char* table, const std::string& messageId,
                                                  const std::string& user, const std::string& emoji, std::int64_t now) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    // Tries the delete first and lets its row count decide: one row removed means the reaction was
    // there and is now off, none means it has to be added. The primary key on message, user and
    // emoji allows at most one such row, and different emojis from the same player are
    // independent.
    db_.prepare(std::string("DELETE FROM ") + table + " WHERE message_id=? AND user_id=? AND emoji=?")
        .bindAll(messageId, user, emoji)
        .run();
    if (db_.changes() == 0)
      db_.prepare(std::string("INSERT INTO ") + table + "(message_id, user_id, emoji, at) VALUES(?,?,?,?)")
          .bindAll(messageId, user, emoji, now)
          .run();
    // Read inside the same transaction, so the caller gets the complete list as this change left
    // it.
    return reactionsLocked(table, messageId);
  });
}

std::vector<Reaction> SocialStore::toggleDirectReaction(const std::string& messageId, const std::string& user,
                                                        const std::string& emoji, std::int64_t now) {
  return toggleReaction("direct_reactions", messageId, user, emoji, now);
}

void SocialStore::deleteDirect(const std::string& messageId) {
  std::lock_guard lk(mu_);
  transaction(db_, [&] {
    // Must precede the update that clears image_id, as in deleteGroupMessage. The message row
    // itself stays, keeping its place in the conversation and its use as a cursor.
    db_.prepare("DELETE FROM message_images WHERE id=(SELECT image_id FROM direct_messages WHERE id=?)").bind(1, messageId).run();
    db_.prepare("UPDATE direct_messages SET deleted=1, text='', image_id=NULL WHERE id=?").bind(1, messageId).run();
    db_.prepare("DELETE FROM direct_reactions WHERE message_id=?").bind(1, messageId).run();
  });
}

std::optional<MessageImage> SocialStore::imageFor(const std::string& user, const std::string& imageId) {
  std::lock_guard lk(mu_);
  // Access follows from the messages that use the image: the user must be sender or recipient of a
  // direct message, or a current member of the group it was posted in. Leaving a group therefore
  // ends access to its images. An unknown image and a refused one both give nullopt.
  auto st = db_.prepare(
      "SELECT content_type, bytes FROM message_images WHERE id=?1 AND ("
      "EXISTS(SELECT 1 FROM direct_messages WHERE image_id=?1 AND (from_user=?2 OR to_user=?2)) OR "
      "EXISTS(SELECT 1 FROM group_messages g JOIN group_members m ON m.group_id=g.group_id "
      "WHERE g.image_id=?1 AND m.user_id=?2))");
  st.bind(1, imageId).bind(2, user);
  if (!st.step()) return std::nullopt;
  return MessageImage{st.text(0), st.text(1)};
}

}  // namespace hinto::store
