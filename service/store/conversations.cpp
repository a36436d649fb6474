// Conversations and their messages. Queries always filter by owner.
#include "store/fold.hpp"
#include "store/store.hpp"

namespace hinto::store {

namespace {
constexpr const char* kConvColumns = "id, title, game, spoiler_level, pinned, created_at, last_message_at";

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

void Store::insertConversationLocked(const std::string& userId, const Conversation& c) {
  db_.prepare(
         "INSERT INTO conversations(id, user_id, title, game, spoiler_level, pinned, created_at, last_message_at) "
         "VALUES(?,?,?,?,?,?,?,?)")
      .bindAll(c.id, userId, c.title, c.game, c.spoilerLevel, c.pinned, c.createdAt, c.lastMessageAt)
      .run();
}

QuestionVerdict Store::startQuestion(const std::string& userId, const std::string& day, const QuestionLimits& limits,
                                     const Conversation& conversation, bool fresh, const Message& question) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    auto verdict = reserveLocked(userId, day, limits);
    if (verdict != QuestionVerdict::Ok) return verdict;
    if (fresh) {
      insertConversationLocked(userId, conversation);
    } else {
      db_.prepare("UPDATE conversations SET spoiler_level=? WHERE id=? AND user_id=?")
          .bind(1, conversation.spoilerLevel)
          .bind(2, conversation.id)
          .bind(3, userId)
          .run();
    }
    insertMessageLocked(conversation.id, question);
    return verdict;
  });
}

std::optional<Conversation> Store::conversation(const std::string& userId, const std::string& id) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(std::string("SELECT ") + kConvColumns + " FROM conversations WHERE id=? AND user_id=?");
  st.bind(1, id).bind(2, userId);
  if (!st.step()) return std::nullopt;
  return readConversation(st);
}

std::optional<Conversation> Store::latestConversation(const std::string& userId) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(std::string("SELECT ") + kConvColumns +
                        " FROM conversations WHERE user_id=? ORDER BY last_message_at DESC, last_message_id DESC LIMIT 1");
  st.bind(1, userId);
  if (!st.step()) return std::nullopt;
  return readConversation(st);
}

std::vector<Conversation> Store::listConversations(const std::string& userId, const std::vector<std::string>& words,
                                                   const std::string& game, int limit) {
  std::lock_guard lk(mu_);
  std::string sql = std::string("SELECT ") + kConvColumns + " FROM conversations c WHERE user_id=?";
  if (!game.empty()) sql += " AND game=?";
  for (std::size_t i = 0; i < words.size(); ++i)
    sql +=
        " AND (instr(hinto_fold(title), ?) > 0 OR EXISTS(SELECT 1 FROM messages m WHERE m.conversation_id=c.id AND "
        "instr(hinto_fold(m.content), ?) > 0))";
  sql += " ORDER BY pinned DESC, last_message_at DESC, last_message_id DESC LIMIT ?";
  auto st = db_.prepare(sql);
  int i = 1;
  st.bind(i++, userId);
  if (!game.empty()) st.bind(i++, game);
  for (const auto& w : words) {
    auto folded = fold(w);
    st.bind(i++, folded);
    st.bind(i++, folded);
  }
  st.bind(i, limit);
  std::vector<Conversation> out;
  while (st.step()) out.push_back(readConversation(st));
  return out;
}

std::vector<Message> Store::messages(const std::string& conversationId) {
  std::lock_guard lk(mu_);
  auto st = db_.prepare(
      "SELECT id, role, content, image_data, video_id, created_at FROM messages WHERE conversation_id=? ORDER BY id");
  st.bind(1, conversationId);
  std::vector<Message> out;
  while (st.step()) out.push_back(Message{st.int64(0), st.text(1), st.text(2), st.optText(3), st.optText(4), st.int64(5)});
  return out;
}

bool Store::updateConversation(const std::string& userId, const std::string& id,
                               const std::optional<std::string>& title, std::optional<bool> pinned) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] {
    bool found = false;
    if (title) {
      db_.prepare("UPDATE conversations SET title=? WHERE id=? AND user_id=?").bind(1, *title).bind(2, id).bind(3, userId).run();
      found = db_.changes() > 0;
    }
    if (pinned) {
      db_.prepare("UPDATE conversations SET pinned=? WHERE id=? AND user_id=?").bind(1, *pinned).bind(2, id).bind(3, userId).run();
      found = db_.changes() > 0;
    }
    return found;
  });
}

bool Store::deleteConversation(const std::string& userId, const std::string& id) {
  std::lock_guard lk(mu_);
  db_.prepare("DELETE FROM conversations WHERE id=? AND user_id=?").bind(1, id).bind(2, userId).run();
  return db_.changes() > 0;
}

std::int64_t Store::addMessage(const std::string& conversationId, const Message& m) {
  std::lock_guard lk(mu_);
  return transaction(db_, [&] { return insertMessageLocked(conversationId, m); });
}

std::int64_t Store::insertMessageLocked(const std::string& conversationId, const Message& m) {
  db_.prepare("INSERT INTO messages(conversation_id, role, content, image_data, video_id, created_at) VALUES(?,?,?,?,?,?)")
      .bindAll(conversationId, m.role, m.content, m.imageData, m.videoId, m.createdAt)
      .run();
  auto id = db_.lastInsertId();
  // The message id breaks ties between messages written in the same millisecond.
  db_.prepare("UPDATE conversations SET last_message_at=MAX(last_message_at, ?), last_message_id=? WHERE id=?")
      .bind(1, m.createdAt)
      .bind(2, id)
      .bind(3, conversationId)
      .run();
  return id;
}

void Store::setMessageContent(std::int64_t messageId, const std::string& content) {
  std::lock_guard lk(mu_);
  db_.prepare("UPDATE messages SET content=? WHERE id=?").bind(1, content).bind(2, messageId).run();
}

void Store::removeMessage(std::int64_t messageId) {
  std::lock_guard lk(mu_);
  db_.prepare("DELETE FROM messages WHERE id=?").bind(1, messageId).run();
}

}  // namespace hinto::store
