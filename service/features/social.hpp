#pragma once
// What the social endpoints share: the social store, the realtime fan-out, who is online on this
// instance, the record shapes the client reads, and message images.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "realtime/fanout.hpp"
#include "store/social.hpp"

namespace hinto::features {

using json = nlohmann::json;

// Live connections and the announced game per player, for this instance.
class Presence {
 public:
  bool connect(const std::string& userId);     // true for the first connection
  bool disconnect(const std::string& userId);  // true when the last one went
  bool setGame(const std::string& userId, const std::optional<std::string>& game);  // true when it changed
  bool online(const std::string& userId) const;
  std::optional<std::string> game(const std::string& userId) const;

 private:
  struct Entry {
    int connections = 0;
    std::optional<std::string> game;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> byUser_;
};

class Social {
 public:
  Social(store::SocialStore& store, realtime::Fanout& fanout) : store(store), fanout(fanout) {}

  store::SocialStore& store;
  realtime::Fanout& fanout;
  Presence presence;
  // Held from storing a message to publishing it, so every socket sees messages in stored order.
  std::mutex orderMu;

  // What a friend may see of the player: the privacy switches hide the dot and the game.
  json presenceJson(const store::Person& p) const;
  void publish(const std::vector<std::string>& users, const json& event);
  // Tells the player's friends how the player now looks to them.
  void announcePresence(const std::string& userId);
  void announceIfOnline(const std::string& userId);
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
int pageLimit(const std::string& raw);

}  // namespace hinto::features
