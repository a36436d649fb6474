#pragma once
// What the social endpoints share: the social store (which also knows who is online, on every
// instance), the realtime fan-out, the record shapes the client reads, and message images.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "realtime/fanout.hpp"
#include "store/social.hpp"

namespace hinto::features {

using json = nlohmann::json;

// How much of a player's past a returning socket is handed: events younger than the window, and
// no more than maxEvents of them (beyond either, the client reloads what it shows).
struct ReplayLimits {
  int maxEvents = 1000;
  std::int64_t windowMs = 24LL * 3600 * 1000;
};

class Social {
 public:
  Social(store::SocialStore& store, realtime::Fanout& fanout, ReplayLimits replay = {})
      : store(store), fanout(fanout), replay(replay) {}

  store::SocialStore& store;
  realtime::Fanout& fanout;
  const ReplayLimits replay;
  // Held from storing a message to publishing it, so every socket sees messages in stored order.
  std::mutex orderMu;

  // What a friend may see of the player: the privacy switches hide the dot and the game.
  json presenceJson(const store::Person& p, const store::Seen& seen) const;
  // Events that change what a player has are numbered per player and kept for the replay window;
  // typing and presence are of the moment and go out unnumbered.
  void publish(const std::vector<std::string>& users, const json& event);
  // Tells the player's friends how the player now looks to them.
  void announcePresence(const std::string& userId);
  void announceIfOnline(const std::string& userId);

 private:
  std::mutex publishMu_;  // numbers and hand-over in one order
  std::atomic<std::int64_t> lastPrune_{0};
};

inline const char* const kReactionEmoji[] = {"👍", "❤️", "😂", "😮", "😢", "🔥"};
constexpr std::size_t kMaxMessageChars = 2000;
constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

json reactionsJson(const std::vector<store::Reaction>& list);
json directJson(const store::DirectMessage& m);
json groupMessageJson(const store::GroupMessage& m);
json groupJson(const store::Group& g);
std::string imageUrl(const std::string& imageId);

// A "data:image/jpeg;base64," URL whose bytes decode as a whole JPEG picture of sane size, or a
// refusal (400) naming what is wrong.
store::MessageImage imageFromDataUrl(const std::string& dataUrl);

// A message text: at most kMaxMessageChars, valid UTF-8, surrounding blanks removed.
std::string messageText(const json& body);
// An optional image member of a message body.
std::optional<store::MessageImage> messageImage(const json& body);
std::string checkedEmoji(const json& body);
// The optional "clientId" of a send: the sender's own id for the message, so a retry is stored once.
std::string clientIdOf(const json& body);
int pageLimit(const std::string& raw);

}  // namespace hinto::features
