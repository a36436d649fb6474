// The signed-in player's records as the routes answer them.
#include "features/common.hpp"

#include <algorithm>

namespace hinto::features {

json profilesJson(const std::vector<store::Profile>& list) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json arr = json::array();
  for (const auto& p : list)
    arr.push_back({{"game", p.game},
                   {"className", p.className},
                   {"level", p.level},
                   {"party", p.party},
                   {"difficulty", p.difficulty},
                   {"notes", p.notes}});
  return arr;
}

// Reads the profiles and today's voice count from the store on each call, with the day taken in
// UTC.
json userJson(Services& s, const store::User& u) {
  int voiceUsed = s.store.voiceMessagesOn(u.id, utcDay(nowMs()));
  int voiceLimit = s.config.dailyVoiceMessages;
  return json{{"id", u.id},
              {"email", u.email},
              {"displayName", u.displayName},
              {"friendCode", u.friendCode},
              {"persona", u.persona},
              {"customPersonaPrompt", u.customPersonaPrompt},
              {"playthroughProfiles", profilesJson(s.store.profiles(u.id))},
              {"hidePresence", u.hidePresence},
              {"hideGame", u.hideGame},
              {"voiceUsage", {{"used", voiceUsed}, {"limit", voiceLimit}, {"blocked", voiceLimit > 0 && voiceUsed >= voiceLimit}}}};
}

json usageJson(Services& s, const std::string& userId) {
  int limit = s.config.dailyQuestions;
  // Null for both values means that there is no daily limit, which a client must tell apart from 0
  // remaining.
  if (limit <= 0) return json{{"limit", nullptr}, {"remaining", nullptr}};
  int used = s.store.questionsOn(userId, utcDay(nowMs()));
  // The count can exceed the limit, for instance after the limit was lowered: 12 used of 10 gives
  // 0 and not -2.
  return json{{"limit", limit}, {"remaining", std::max(0, limit - used)}};
}

}  // namespace hinto::features
