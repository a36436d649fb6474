// Friends by friend code, requests, blocks and the unread direct-message counts.
#include "features/routes.hpp"
#include "features/social.hpp"

namespace hinto::features {

namespace {

// Manages who may reach whom: friendships, pending requests and blocks, along with the unread
// counts that depend on them. The store decides each change and reports the outcome or the other
// player's id, which the handler needs to know whom to notify. A new friendship makes both
// players' presence visible to each other, so it is announced both ways. Ending one, by removal or
// block, clears the unread counts on both sides.
constexpr std::size_t kMaxIdBytes = 64;

// Ids in paths are the service's own; anything longer names nothing.
const std::string& pathId(const http::Request& req, std::size_t i) {
  // Returns a reference into the request, valid only as long as the request lives.
  if (req.params.size() <= i || req.params[i].empty() || req.params[i].size() > kMaxIdBytes) refuse(404, "Not found.");
  return req.params[i];
}

json personJson(const store::Person& p) { return json{{"userId", p.id}, {"displayName", p.displayName}}; }

http::Reply listFriends(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  json list = json::array();
  // Fetched once for the whole list and then looked up by person id, instead of one query per
  // friend.
  auto seen = s.social.store.friendsSeen(u.id, nowMs());
  for (const auto& f : s.social.store.friends(u.id)) {
    auto it = seen.find(f.person.id);
    // A friend without an entry gets a default Seen, so they still appear in the list.
    json p = s.social.presenceJson(f.person, it == seen.end() ? store::Seen{} : it->second);
    // Two ids are sent: id names the friendship, userId the person.
    list.push_back({{"id", f.friendshipId},
                    {"userId", f.person.id},
                    {"displayName", f.person.displayName},
                    {"online", p["online"]},
                    {"game", p["game"]}});
  }
  return jsonReply(200, json{{"friends", list}});
}

http::Reply listRequests(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto rows = [](const std::vector<store::FriendRequest>& list) {
    json out = json::array();
    for (const auto& r : list) out.push_back({{"id", r.id}, {"userId", r.person.id}, {"displayName", r.person.displayName}});
    return out;
  };
  return jsonReply(200, json{{"incoming", rows(s.social.store.incoming(u.id))},
                             {"outgoing", rows(s.social.store.outgoing(u.id))}});
}

// Trims and upper-cases, so " hinto-ab12cd " is looked up as "HINTO-AB12CD". Only the length, 1 to
// 32 bytes, is checked here; a code of the wrong form is left to fail the lookup.
std::string normalCode(const std::string& raw) {
  std::string code;
  // std::toupper is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast to unsigned char.
  for (char c : trim(raw)) code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (code.empty() || code.size() > 32) refuse(400, "Enter a friend code such as HINTO-XXXXXX.");
  return code;
}

http::Reply sendRequest(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string code = normalCode(needString(body, "friendCode"));
  store::RequestLimits limits{s.config.friendRequestsPerDay, s.config.friendCodeMissesPerDay};
  // Read once, so the request's time and the start of the day its limits count from cannot fall on
  // different sides of midnight UTC.
  auto now = nowMs();
  auto r = s.social.store.sendRequest(u.id, code, now, utcDayStart(now), limits);
  using O = store::RequestOutcome;
  // The refusing cases have no break and rely on refuse not returning; otherwise Limited would
  // fall through into NotFound.
  switch (r.outcome) {
    case O::Limited:
      refuse(429, "Too many friend requests today. Try again tomorrow.");
    case O::NotFound:
      refuse(404, "No player has this friend code.");
    case O::Self:
      refuse(400, "That is your own friend code.");
    case O::YouBlocked:
      refuse(400, "You blocked this player. Unblock them first.");
    case O::AlreadyFriends:
      refuse(400, "You are already friends.");
    // The caller gets the same answer as for a new request, but the other player is not notified
    // again.
    case O::Pending:
      return jsonReply(200, json{{"status", "pending"}});
    case O::Sent:
      s.social.publish({r.otherUserId}, json{{"type", "friend_request"}});
      return jsonReply(200, json{{"status", "pending"}});
    // Sending a request can complete a friendship at once, so this case does the same
    // announcements as accept.
    case O::Accepted:
      s.social.publish({r.otherUserId, u.id}, json{{"type", "friend_accepted"}});
      s.social.announceIfOnline(u.id);  // both now see each other's presence
      s.social.announceIfOnline(r.otherUserId);
      return jsonReply(200, json{{"status", "accepted"}});
  }
  // Reached only by an outcome the switch does not list.
  refuse(500, "Internal error.");
}

http::Reply accept(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // Returns the id of the player who asked, which the path does not give; an empty result means
  // there was nothing to accept.
  auto from = s.social.store.acceptRequest(u.id, pathId(req, 0), nowMs());
  if (!from) refuse(404, "This friend request no longer exists.");
  s.social.publish({*from, u.id}, json{{"type", "friend_accepted"}});
  s.social.announceIfOnline(u.id);
  s.social.announceIfOnline(*from);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply decline(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  if (!s.social.store.declineRequest(u.id, pathId(req, 0))) refuse(404, "This friend request no longer exists.");
  // The other player is sent no event about the refusal.
  return jsonReply(200, json{{"ok", true}});
}

// Neither side can open the conversation any more: the unread counts of both go with it.
void dropConversation(Services& s, const std::string& a, const std::string& b) {
  s.social.publish({a}, json{{"type", "unread_cleared"}, {"userId", b}});
  s.social.publish({b}, json{{"type", "unread_cleared"}, {"userId", a}});
}

http::Reply remove(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // The path id is not taken as the other player's id; the store returns that one, and both sides
  // are then told to clear their counts.
  auto other = s.social.store.removeFriendOrRequest(u.id, pathId(req, 0));
  if (!other) refuse(404, "Not found.");
  dropConversation(s, u.id, *other);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply listBlocks(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  json list = json::array();
  for (const auto& p : s.social.store.blocks(u.id)) list.push_back(personJson(p));
  return jsonReply(200, json{{"blocks", list}});
}

http::Reply block(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // Here the path id is a user id, unlike in remove, so it can be compared with the caller's own.
  const std::string& other = pathId(req, 0);
  if (other == u.id) refuse(400, "You cannot block yourself.");
  if (!s.social.store.block(u.id, other, nowMs())) refuse(404, "Not found.");
  dropConversation(s, u.id, other);
  // The friendship is gone: the blocked player's list shows the blocker offline from now on.
  s.social.publish({other}, json{{"type", "presence"}, {"userId", u.id}, {"online", false}, {"game", nullptr}});
  return jsonReply(200, json{{"ok", true}});
}

http::Reply unblock(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // No result is checked, so the reply is the same whether or not there was a block to lift.
  s.social.store.unblock(u.id, pathId(req, 0));
  return jsonReply(200, json{{"ok", true}});
}

http::Reply unread(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // Starts as an object, so a player with nothing unread gets {} rather than null.
  json counts = json::object();
  for (const auto& [from, n] : s.social.store.directUnread(u.id)) counts[from] = n;
  return jsonReply(200, json{{"counts", counts}});
}

}  // namespace

void addFriendRoutes(http::Router& r, Services& s) {
  r.add("GET", "/friends", handler(s, listFriends));
  r.add("GET", "/friends/requests", handler(s, listRequests));
  r.add("POST", "/friends/request", handler(s, sendRequest));
  r.add("POST", "/friends/{id}/accept", handler(s, accept));
  r.add("POST", "/friends/{id}/decline", handler(s, decline));
  r.add("DELETE", "/friends/{id}", handler(s, remove));
  r.add("GET", "/blocks", handler(s, listBlocks));
  r.add("POST", "/block/{id}", handler(s, block));
  r.add("DELETE", "/block/{id}", handler(s, unblock));
  // The path also fits GET /dm/{userId} from the direct-message routes, with "unread" as the user
  // id; this handler has to win for the counts to be served.
  r.add("GET", "/dm/unread", handler(s, unread));
}

}  // namespace hinto::features
