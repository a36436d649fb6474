// Conversations and their messages. Queries always filter by owner.
#include "store/fold.hpp"
#include "store/store.hpp"

namespace hinto::store {

namespace {
// Thrown from the body in startQuestion, so the writes made before it are undone, and turned into
// a verdict once it has left that body.
struct Gone {};

// The order is tied to the column numbers in readConversation: a column added or moved here must
// be moved there too.
constexpr const char* kConvColumns = "id, title, game, spoiler_level, pinned, created_at, last_message_at";

// Needs a statement whose step() has just returned true, and one that selects kConvColumns first.
Conversation readConversation(const Stmt& st) {
  Conversation c;
  c.id = st.text(0);
  c.title = st.text(1);
  c.game = st.text(2);
  c.spoilerLevel = st.text(3);
  c.pinned = st.int64(4) != 0;
  c.createdAt = st.int64(5);
  c.lastMessageAt = st.int64(6);
  return c;
}

}  // namespace

// Runs on the connection and in the transaction the caller already holds, so a failure later in
// startQuestion takes the new conversation back as well.
void Store::insertConversationLocked(const std::string& userId, const Conversation& c) {
  db_.prepare(
         "INSERT INTO conversations(id, user_id, title, game, spoiler_level, pinned, created_at, last_message_at) "
         "VALUES(?,?,?,?,?,?,?,?)")
      .bindAll(c.id, userId, c.title, c.game, c.spoilerLevel, c.pinned, c.createdAt, c.lastMessageAt)
      .run();
}

// Charges the question, creates or touches the conversation and stores the messages as one unit.
// The allowance comes first, so a refused question leaves no conversation or message behind. The
// id in answerId is set before the commit, so it counts only when Ok is returned.
QuestionVerdict Store::startQuestion(const std::string& userId, const std::string& day, const QuestionLimits& limits,
                                     const Conversation& conversation, bool fresh, const Message& question,
                                     const Message* answer, std::int64_t* answerId) {
  try {
    // Shares its commit with other questions and answers of the moment.
    return together([&] {
      auto verdict = reserveLocked(userId, day, limits);
      // Returned rather than thrown: a refusal is an ordinary outcome and undoes nothing.
      if (verdict != QuestionVerdict::Ok) return verdict;
      if (fresh) {
        insertConversationLocked(userId, conversation);
      } else {
        // A conversation begun before any game was known joins the first game a question names.
        db_.prepare(
               "UPDATE conversations SET spoiler_level=?, game=CASE WHEN game='' THEN ? ELSE game END "
               "WHERE id=? AND user_id=?")
            .bind(1, conversation.spoilerLevel)
            .bind(2, conversation.game)
            .bind(3, conversation.id)
            .bind(4, userId)
            .run();
        // Deleted since the caller looked it up: throwing rolls the charge back too.
        if (db_.changes() == 0) throw Gone{};
      }
      // The question goes in before its answer because messages() sorts by id; the conversation's
      // last_message_id then ends on the answer.
      insertMessageLocked(conversation.id, question);
      if (answer) {
        auto id = insertMessageLocked(conversation.id, *answer);
        if (answerId) *answerId = id;
      }
      return verdict;
    });
  } catch (const Gone&) {
    return QuestionVerdict::ConversationGone;
  }
}

// An unknown id and a conversation of another user give the same empty result, so a caller cannot
// tell them apart.
std::optional<Conversation> Store::conversation(const std::string& userId, const std::string& id) {
  return locked([&]() -> std::optional<Conversation> {
    auto st = db_.prepare(std::string("SELECT ") + kConvColumns + " FROM conversations WHERE id=? AND user_id=?");
    st.bind(1, id).bind(2, userId);
    if (!st.step()) return std::nullopt;
    return readConversation(st);
  });
}

std::optional<Conversation> Store::latestConversation(const std::string& userId) {
  return locked([&]() -> std::optional<Conversation> {
    auto st = db_.prepare(std::string("SELECT ") + kConvColumns +
                          " FROM conversations WHERE user_id=? ORDER BY last_message_at DESC, last_message_id DESC LIMIT 1");
    st.bind(1, userId);
    if (!st.step()) return std::nullopt;
    return readConversation(st);
  });
}

// Each word must occur in the title or in some message, but different words may be found in
// different places. With no words and an empty game, the user's whole list is returned up to the
// limit.
std::vector<Conversation> Store::listConversations(const std::string& userId, const std::vector<std::string>& words,
                                                   const std::string& game, int limit) {
  return locked([&]() -> std::vector<Conversation> {
    std::string sql = std::string("SELECT ") + kConvColumns + " FROM conversations c WHERE user_id=?";
    if (!game.empty()) sql += " AND game=?";
    // Only placeholders enter the SQL text, two for each word; the words themselves are bound
    // below in the same order.
    for (std::size_t i = 0; i < words.size(); ++i)
      sql +=
          " AND (instr(hinto_fold(title), ?) > 0 OR EXISTS(SELECT 1 FROM messages m WHERE m.conversation_id=c.id AND "
          "instr(hinto_fold(m.content), ?) > 0))";
    sql += " ORDER BY pinned DESC, last_message_at DESC, last_message_id DESC LIMIT ?";
    auto st = db_.prepare(sql);
    // Parameters are numbered in the order the text was built. With a game and two words: 1 is the
    // user, 2 the game, 3 and 4 the first word, 5 and 6 the second, 7 the limit.
    int i = 1;
    st.bind(i++, userId);
    if (!game.empty()) st.bind(i++, game);
    for (const auto& w : words) {
      // Titles and contents are folded in the query, so a word left in upper case would match
      // nothing.
      auto folded = fold(w);
      st.bind(i++, folded);
      st.bind(i++, folded);
    }
    st.bind(i, limit);
    std::vector<Conversation> out;
    while (st.step()) out.push_back(readConversation(st));
    return out;
  });
}

// Takes no user id, so the caller settles who owns the conversation first, for instance through
// conversation().
std::vector<Message> Store::messages(const std::string& conversationId) {
  return locked([&]() -> std::vector<Message> {
    auto st = db_.prepare(
        "SELECT id, role, content, video_id, created_at, state, image_id FROM messages WHERE conversation_id=? "
        "ORDER BY id");
    st.bind(1, conversationId);
    std::vector<Message> out;
    while (st.step()) {
      Message m;
      m.id = st.int64(0);
      m.role = st.text(1);
      m.content = st.text(2);
      m.videoId = st.optText(3);
      m.createdAt = st.int64(4);
      m.state = st.text(5);
      // The text read serves only to detect NULL; a message without a picture keeps imageId unset.
      if (st.optText(6)) m.imageId = st.int64(6);
      out.push_back(std::move(m));
    }
    return out;
  });
}

// Images carry no user of their own, so the owner is checked through the joined conversation, and
// the image must belong to that very conversation.
std::optional<Image> Store::image(const std::string& userId, const std::string& conversationId, std::int64_t imageId) {
  return locked([&]() -> std::optional<Image> {
    auto st = db_.prepare(
        "SELECT i.mime, i.data FROM images i JOIN conversations c ON c.id=i.conversation_id "
        "WHERE i.id=? AND i.conversation_id=? AND c.user_id=?");
    st.bind(1, imageId).bind(2, conversationId).bind(3, userId);
    if (!st.step()) return std::nullopt;
    return Image{st.text(0), st.text(1)};
  });
}

// Closes answers left in the streaming state by a writer that is gone and gives their questions
// back to the day they were charged to. Returns how many answers were closed, charged or not.
int Store::recoverUnfinished(bool ownToo, std::int64_t now, std::int64_t staleMs) {
  // Whose answers: with no instance name, everyone's; else nobody's, this instance's (ownToo) and
  // those of writers without a recent beat.
  const std::string whose =
      "(?=0 OR m.writer IS NULL OR m.writer=? OR NOT EXISTS "
      "(SELECT 1 FROM instances i WHERE i.id=m.writer AND i.seen_at>=?))";
  // Bound as !alone, so without an instance name the first test reads 0=0 and every streaming
  // answer qualifies.
  const bool alone = instance_.empty();
  // An empty name matches no writer, since insertMessageLocked leaves the column NULL instead of
  // storing an empty one.
  const std::string own = ownToo ? instance_ : std::string();
  // With now 100000 and staleMs 30000 the bound is 70000: an instance last seen at 70000 still
  // counts as alive, one at 69999 does not.
  const std::int64_t aliveSince = now - staleMs;
  return locked([&]() -> int {
    return transaction(db_, [&] {
      // The refund must run before the next update, which clears the state and charge_day it
      // counts by. Two lost answers turn 5 questions into 3, and 1 into 0, never below.
      db_.prepare(
             "UPDATE usage SET questions=MAX(questions-lost.n, 0) FROM (SELECT c.user_id AS uid, m.charge_day AS d, "
             "COUNT(*) AS n FROM messages m JOIN conversations c ON c.id=m.conversation_id WHERE "
             "m.state='streaming' AND m.charge_day IS NOT NULL AND " + whose + " GROUP BY uid, d) AS lost "
             "WHERE usage.user_id=lost.uid AND usage.day=lost.d")
          .bindAll(!alone, own, aliveSince)
          .run();
      // Clearing charge_day along with the state keeps a later run from refunding the same
      // question again.
      db_.prepare("UPDATE messages AS m SET state='interrupted', charge_day=NULL WHERE m.state='streaming' AND " + whose)
          .bindAll(!alone, own, aliveSince)
          .run();
      return static_cast<int>(db_.changes());
    });
  });
}

// The name marks streaming messages written from now on and the rows of beat(); an empty one makes
// recoverUnfinished treat every unfinished answer as abandoned.
void Store::setInstance(const std::string& id) {
  std::lock_guard lk(mu_);
  instance_ = id;
}

// Has to be repeated at intervals shorter than the staleMs other instances pass to
// recoverUnfinished, or they close answers still being written here.
void Store::beat(std::int64_t now) {
  locked([&] {
    db_.prepare("INSERT INTO instances(id, seen_at) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET seen_at=excluded.seen_at")
        .bindAll(instance_, now)
        .run();
  });
}

// Absent fields stay as they are, and both changes commit together. With neither given the result
// is false, even for an existing conversation.
bool Store::updateConversation(const std::string& userId, const std::string& id,
                               const std::optional<std::string>& title, std::optional<bool> pinned) {
  return locked([&]() -> bool {
    return transaction(db_, [&] {
      bool found = false;
      if (title) {
        db_.prepare("UPDATE conversations SET title=? WHERE id=? AND user_id=?").bind(1, *title).bind(2, id).bind(3, userId).run();
        // changes() speaks of the latest statement, so it is read right after each update. Both
        // updates pick the same row, so the second may overwrite the first result.
        found = db_.changes() > 0;
      }
      if (pinned) {
        db_.prepare("UPDATE conversations SET pinned=? WHERE id=? AND user_id=?").bind(1, *pinned).bind(2, id).bind(3, userId).run();
        found = db_.changes() > 0;
      }
      return found;
    });
  });
}

bool Store::deleteConversation(const std::string& userId, const std::string& id) {
  return locked([&]() -> bool {
    db_.prepare("DELETE FROM conversations WHERE id=? AND user_id=?").bind(1, id).bind(2, userId).run();
    return db_.changes() > 0;
  });
}

// Returns the new message id, or 0 when the conversation does not exist. Check and insert share
// one writing transaction, so no deletion can slip in between.
std::int64_t Store::addMessage(const std::string& conversationId, const Message& m) {
  return locked([&]() -> std::int64_t {
    return transaction(db_, [&]() -> std::int64_t {
      auto exists = db_.prepare("SELECT 1 FROM conversations WHERE id=?");
      exists.bind(1, conversationId);
      if (!exists.step()) return 0;
      return insertMessageLocked(conversationId, m);
    });
  });
}

// Writes up to three rows that belong together: image, message and the conversation's last
// activity. The caller must hold a transaction, or a failure midway leaves some of them behind.
std::int64_t Store::insertMessageLocked(const std::string& conversationId, const Message& m) {
  std::optional<std::int64_t> imageId;
  if (m.image) {
    db_.prepare("INSERT INTO images(conversation_id, mime, data) VALUES(?,?,?)")
        .bind(1, conversationId)
        .bind(2, m.image->mime)
        .bindBlob(3, m.image->bytes.data(), static_cast<int>(m.image->bytes.size()))
        .run();
    // Taken now because the message insert below replaces the last id.
    imageId = db_.lastInsertId();
  }
  auto insert = db_.prepare(
      "INSERT INTO messages(conversation_id, role, content, video_id, created_at, state, charge_day, image_id, writer) "
      "VALUES(?,?,?,?,?,?,?,?,?)");
  // Fills parameters 1 to 7; 8 and 9 are bound only when there is an image or a writer to name.
  insert.bindAll(conversationId, m.role, m.content, m.videoId, m.createdAt, m.state, m.chargeDay);
  if (imageId) insert.bind(8, *imageId);
  // Only streaming answers need a writer, as recoverUnfinished looks at no others.
  if (m.state == "streaming" && !instance_.empty()) insert.bind(9, instance_);
  insert.run();
  // MAX below keeps the time from going back: a message stamped 1500 leaves a stored 2000 alone,
  // yet still becomes last_message_id.
  auto id = db_.lastInsertId();
  // The message id breaks ties between messages written in the same millisecond.
  db_.prepare("UPDATE conversations SET last_message_at=MAX(last_message_at, ?), last_message_id=? WHERE id=?")
      .bind(1, m.createdAt)
      .bind(2, id)
      .bind(3, conversationId)
      .run();
  return id;
}

// Leaves state and charge_day alone, so the answer remains open to recoverUnfinished until
// finishMessage closes it.
void Store::setMessageContent(std::int64_t messageId, const std::string& content) {
  return locked([&]() -> void {
    db_.prepare("UPDATE messages SET content=? WHERE id=?").bind(1, content).bind(2, messageId).run();
  });
}

void Store::removeMessage(std::int64_t messageId) {
  return locked([&]() -> void {
    transaction(db_, [&] {
      // The image goes first, since its id can be found only through the message row deleted next.
      db_.prepare("DELETE FROM images WHERE id=(SELECT image_id FROM messages WHERE id=?)").bind(1, messageId).run();
      db_.prepare("DELETE FROM messages WHERE id=?").bind(1, messageId).run();
    });
  });
}

}  // namespace hinto::store
