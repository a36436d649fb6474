#pragma once
// Everything the service keeps: accounts, sessions, game profiles, daily usage, game requests,
// conversations and their messages. Each method holds one connection of the database (SQLite's
// only one, or one of a server pool) for its duration; every method is thread-safe and every
// multi-step change runs in one transaction. When another process holds the database lock a
// method retries briefly without holding the connection, then throws Unavailable.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_worker.hpp"
#include "store/db.hpp"

namespace hinto::store {

struct User {
  std::string id, email, displayName, friendCode;
  std::string persona = "default";
  std::string customPersonaPrompt;
  bool hidePresence = false, hideGame = false;
  std::int64_t createdAt = 0;
};

// Wrong passwords counted under one key (an account or an address); times in ms since the epoch.
struct TryCount {
  int failures = 0;
  std::int64_t lastAt = 0, untilAt = 0;
};

struct Profile {
  std::string game, className, level, party, difficulty, notes;
};

struct Conversation {
  std::string id, title, game, spoilerLevel;
  bool pinned = false;
  std::int64_t createdAt = 0, lastMessageAt = 0;
};

// A screenshot, kept apart from the message text.
struct Image {
  std::string mime;   // image/jpeg, image/png or image/webp
  std::string bytes;  // decoded
};

struct Message {
  std::int64_t id = 0;
  std::string role, content;
  std::optional<std::string> videoId;
  std::int64_t createdAt = 0;
  // "done"; "streaming" while an answer is being written; "interrupted" when it never finished.
  std::string state = "done";
  std::optional<std::string> chargeDay;  // the usage day an answer's question counts on, while streaming
  std::optional<Image> image;            // written with the message
  std::optional<std::int64_t> imageId;   // read back: the stored image's id
};

struct QuestionLimits {
  int daily = 0;            // the allowance shown to the player; 0 = unlimited
  int fairUseDaily = 0;     // 0 = off
  int fairUseMonthly = 0;   // 0 = off
};

enum class QuestionVerdict { Ok, DailyAllowance, FairUseDaily, FairUseMonthly, ConversationGone };

struct GameRequestOutcome {
  bool limited = false;
  bool duplicate = false;
  int count = 0;
  int usedToday = 0;
};

class Store {
 public:
  // Opens (creating when needed) and migrates the database file; throws when it cannot be written.
  explicit Store(const std::string& path);
  ~Store();

  // Answers that never finished (the process died while writing them) become "interrupted", and
  // their questions go back to the allowance; answers how many there were. Alone on the database
  // that is every unfinished answer, run once at start. Among several instances it is the answers
  // of instances not alive for staleMs, and at start (ownToo) also those this instance left.
  int recoverUnfinished(bool ownToo = true, std::int64_t now = 0, std::int64_t staleMs = 0);
  // Names this instance on a shared database: its answers carry the name, and beat() marks it alive.
  void setInstance(const std::string& id);
  void beat(std::int64_t now);

  // Wrong-password counts shared by every instance: read, or changed in one transaction (a count
  // changed to no failures is removed); forgetTries drops counts last touched before `before`
  // whose wait is over.
  std::optional<TryCount> tries(const std::string& key);
  void changeTries(const std::string& key, const std::function<void(TryCount&)>& change);
  void forgetTries(std::int64_t before);

  // Accounts. createUser answers false when the e-mail (or, very rarely, friend code) is taken.
  bool createUser(const User& u, const std::string& passwordHash);
  std::optional<std::pair<User, std::string>> userByEmail(const std::string& email);
  std::optional<std::string> passwordHash(const std::string& userId);
  void setPasswordHash(const std::string& userId, const std::string& hash);
  void setDisplayName(const std::string& userId, const std::string& name);
  void setPrivacy(const std::string& userId, std::optional<bool> hidePresence, std::optional<bool> hideGame);
  void setPersona(const std::string& userId, const std::string& persona, const std::string& prompt);
  void deleteUser(const std::string& userId);  // and everything that belongs to it

  // Sessions, keyed by a hash of the token: the token itself is never stored.
  // A session unused for idleMs (0 = never) has expired; a use renews it.
  void addSession(const std::string& tokenHash, const std::string& userId, std::int64_t now);
  std::optional<std::string> userForSession(const std::string& tokenHash, std::int64_t now, std::int64_t idleMs);
  std::optional<User> sessionUser(const std::string& tokenHash, std::int64_t now,
                                  std::int64_t idleMs);  // the whole user in one query
  void removeOtherSessions(const std::string& userId, const std::string& keepTokenHash);
  void removeSession(const std::string& tokenHash);

  // Game profiles, in the order they were first saved.
  std::vector<Profile> profiles(const std::string& userId);
  std::optional<Profile> profile(const std::string& userId, const std::string& game);
  bool saveProfile(const std::string& userId, const Profile& p, int maxProfiles);  // false: too many
  void deleteProfile(const std::string& userId, const std::string& game);

  // Daily question usage; day is "YYYY-MM-DD" (UTC).
  int questionsOn(const std::string& userId, const std::string& day);
  // Takes one question from the allowance and, only when granted, stores it: in a new
  // conversation when fresh, else in the existing one (whose spoiler level follows the question).
  // One transaction, so a refusal or a failure leaves nothing behind. An answer given along is
  // stored after the question in the same transaction, its id put in answerId.
  QuestionVerdict startQuestion(const std::string& userId, const std::string& day, const QuestionLimits& limits,
                                const Conversation& conversation, bool fresh, const Message& question,
                                const Message* answer = nullptr, std::int64_t* answerId = nullptr);
  void refundQuestion(const std::string& userId, const std::string& day);
  int voiceMessagesOn(const std::string& userId, const std::string& day);
  // Daily allowances of the media endpoints, by kind ("tts", "hud" …). takeDaily counts one use
  // and answers true, or answers false at the limit (0 = unlimited); used is the count before.
  bool takeDaily(const std::string& userId, const std::string& day, const std::string& kind, int limit, int& used);
  void refundDaily(const std::string& userId, const std::string& day, const std::string& kind);
  // Takes one voice message from the day's allowance (limit 0 = unlimited). Answers the count used
  // today including this one, or nullopt (nothing taken) when the allowance is already used up.
  std::optional<int> reserveVoiceMessage(const std::string& userId, const std::string& day, int limit);
  void refundVoiceMessage(const std::string& userId, const std::string& day);

  GameRequestOutcome addGameRequest(const std::string& userId, const std::string& nameKey, const std::string& name,
                                    const std::optional<std::string>& steamAppId, const std::string& lang,
                                    std::int64_t now, std::int64_t dayStart, int dailyLimit);

  // Conversations. Every accessor takes the owner, so one player never reaches another's.
  std::optional<Conversation> conversation(const std::string& userId, const std::string& id);
  std::optional<Conversation> latestConversation(const std::string& userId);
  std::vector<Conversation> listConversations(const std::string& userId, const std::vector<std::string>& words,
                                              const std::string& game, int limit);
  std::vector<Message> messages(const std::string& conversationId);
  bool updateConversation(const std::string& userId, const std::string& id, const std::optional<std::string>& title,
                          std::optional<bool> pinned);
  bool deleteConversation(const std::string& userId, const std::string& id);
  // 0 when the conversation is gone.
  std::int64_t addMessage(const std::string& conversationId, const Message& m);
  void setMessageContent(std::int64_t messageId, const std::string& content);
  // Final text and state of an answer; clears its charge day. Returns once committed (throws when
  // that failed); answers that end together share one transaction.
  void finishMessage(std::int64_t messageId, const std::string& content, const std::string& state);
  void removeMessage(std::int64_t messageId);
  std::optional<Image> image(const std::string& userId, const std::string& conversationId, std::int64_t imageId);

 private:
  template <class F>
  auto locked(F&& f) -> decltype(f()) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(400);
    for (int attempt = 0;; ++attempt) {
      {
        std::lock_guard lk(mu_);
        try {
          return f();
        } catch (const Unavailable& e) {
          if (e.kind != Unavailable::Kind::Busy || steady_clock::now() >= deadline) throw;
        }
      }
      std::this_thread::sleep_for(milliseconds(std::min(2 << std::min(attempt, 4), 25)));
    }
  }
  void migrate();
  void renewSessionLocked(const std::string& tokenHash, std::int64_t lastUsed, std::int64_t now);
  QuestionVerdict reserveLocked(const std::string& userId, const std::string& day, const QuestionLimits& limits);
  void insertConversationLocked(const std::string& userId, const Conversation& c);
  std::int64_t insertMessageLocked(const std::string& conversationId, const Message& m);
  // Writes of callers that arrive together share one transaction and one commit: a thread of the
  // store runs them in the order they came, each in a savepoint of its own, so a body that throws
  // undoes only its own writes and gets its exception back. Returns once committed; a failed
  // commit fails every body of it. Bodies run with the lock held: only *Locked helpers inside.
  // A server's pool runs transactions side by side instead, each on its own connection.
  template <class F>
  auto together(F&& body) -> decltype(body()) {
    using R = decltype(body());
    if (db_.engine() != Engine::Sqlite) return locked([&] { return transaction(db_, body); });
    if constexpr (std::is_void_v<R>) {
      runTogether([&] { body(); });
    } else {
      std::optional<R> out;
      runTogether([&] { out = body(); });
      return std::move(*out);
    }
  }
  struct Shared;
  void runTogether(const std::function<void()>& body);
  void commitShared();
  Db db_;
  Db::Turn mu_{db_};  // held for each call: lends the thread one of db_'s connections
  std::string instance_;  // empty: alone on the database
  // Bodies waiting for the thread that commits them, in the order they came.
  std::mutex sharedMu_;
  std::vector<Shared*> shared_;
  bool commitQueued_ = false;  // a commit job is posted and has not yet found the list empty
  base::SerialWorker committer_{"store commit"};
};

}  // namespace hinto::store
