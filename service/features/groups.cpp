// Groups: creation among friends, owner's rename and membership, leave, delete, messages with
// mentions and replies, reactions, deletion, pin and read marks.
#include "features/routes.hpp"
#include "features/social.hpp"

namespace hinto::features {

namespace {

// Runs group chats: membership, messages and the events that keep members' devices current.
// Handlers resolve the user, take the group id from the path and call require before reading the
// body or changing anything, while routes that name only a message find its group through
// memberMessage. After a change, the people concerned get a small event, and the caller usually
// gets the group or message as stored. Posting, reacting, deleting a message and marking as read
// hold s.social.orderMu across the store call and the publish, so events follow the stored order.
constexpr std::size_t kMaxIdBytes = 64;
// Includes the owner: create accepts at most 255 listed ids, and the creator makes 256. It also
// caps the length of a mentions list.
constexpr std::size_t kMaxMembers = 256;
constexpr std::size_t kMaxQuoteChars = 200;

// Index 0 is the group or message id, and index 1 the member in removeMember. The result refers
// into the request and must not outlive it.
const std::string& param(const http::Request& req, std::size_t i) {
  if (req.params.size() <= i || req.params[i].empty() || req.params[i].size() > kMaxIdBytes) refuse(404, "Not found.");
  return req.params[i];
}

std::string groupName(const json& body) {
  // Runs of whitespace are collapsed before the length is measured, so padding inside a name does
  // not count towards the 2 to 40 characters.
  std::string name = collapseRuns(needString(body, "name"), " \t\r\n");
  auto n = utf8Length(name);
  if (n < 2 || n > 40) refuse(400, "A group name must be 2 to 40 characters.");
  // The unsigned type matters: as a signed char, the bytes of "é" (0xC3 0xA9) would be negative,
  // fall below 0x20 and be refused as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) refuse(400, "A group name must not contain control characters.");
  return name;
}

// Missing for outsiders (they learn nothing), forbidden for members without the right.
void require(Services& s, const std::string& groupId, const std::string& user, bool ownerOnly) {
  // Returns normally only for Ok, so callers have no result to check. The default case also turns
  // any access value added later into a 404, not into permission.
  switch (s.social.store.groupAccess(groupId, user, ownerOnly)) {
    case store::Access::Ok:
      return;
    case store::Access::Forbidden:
      refuse(403, "Only the group's owner can do this.");
    default:
      refuse(404, "Not found.");
  }
}

// Reads the group afresh, so calling it after a change returns the new state. The viewer is passed
// to the store because the result is made for that player.
json groupFor(Services& s, const std::string& groupId, const std::string& viewer) {
  auto g = s.social.store.group(groupId, viewer);
  if (!g) refuse(404, "Not found.");
  return groupJson(*g);
}

// Carries only the group's id and not what changed, so one event serves renames, membership, pins
// and deletion alike.
void announce(Services& s, const std::vector<std::string>& users, const std::string& groupId) {
  s.social.publish(users, json{{"type", "group_update"}, {"groupId", groupId}});
}

// Players who are no longer in the group: its counts go from their badges.
void dropCounts(Services& s, const std::vector<std::string>& users, const std::string& groupId) {
  s.social.publish(users, json{{"type", "unread_cleared"}, {"groupId", groupId}});
}

http::Reply list(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  json out = json::array();
  for (const auto& g : s.social.store.groupsOf(u.id)) out.push_back(groupJson(g));
  return jsonReply(200, json{{"groups", out}});
}

http::Reply create(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string name = groupName(body);
  auto ids = body.find("memberIds");
  if (ids == body.end() || !ids->is_array() || ids->empty()) refuse(400, "Pick at least one friend.");
  // Counts the list as sent, before repeats and the caller's own id are dropped.
  if (ids->size() >= kMaxMembers) refuse(400, "A group can have at most 256 members.");
  std::vector<std::string> members;
  for (const auto& v : *ids) {
    if (!v.is_string()) refuse(400, "Invalid request: memberIds must be user ids.");
    std::string id = v.get<std::string>();
    // Skips the caller and repeats without an error: for caller u, the list [a, u, a] leaves just
    // [a].
    if (id == u.id || std::find(members.begin(), members.end(), id) != members.end()) continue;
    // One id that is not a friend refuses the whole request, and nothing has been stored by then.
    if (!s.social.store.areFriends(u.id, id)) refuse(400, "Only friends can be added to a group.");
    members.push_back(id);
  }
  // The list was not empty, but it may have held only the caller's own id.
  if (members.empty()) refuse(400, "Pick at least one friend.");
  std::string id = s.social.store.createGroup(u.id, name, members, nowMs());
  // Recipients are read back from the store, so they match the group as it was created.
  announce(s, s.social.store.memberIds(id), id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply rename(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  // Comes before the body is read, so an outsider gets 404 whatever they send.
  require(s, id, u.id, true);
  auto body = objectBody(req);
  s.social.store.renameGroup(id, groupName(body));
  announce(s, s.social.store.memberIds(id), id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply remove(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, true);
  // Must be read before deleteGroup, since afterwards there is no membership left to tell who
  // should be notified.
  auto members = s.social.store.memberIds(id);
  s.social.store.deleteGroup(id);
  announce(s, members, id);
  dropCounts(s, members, id);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply addMember(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, true);
  auto body = objectBody(req);
  std::string user = needString(body, "userId");
  if (!s.social.store.areFriends(u.id, user)) refuse(400, "Only friends can be added to a group.");
  if (s.social.store.memberIds(id).size() >= kMaxMembers) refuse(400, "A group can have at most 256 members.");
  // A false result means that the user is already in the group.
  if (!s.social.store.addMember(id, user, nowMs())) refuse(400, "Already a member.");
  announce(s, s.social.store.memberIds(id), id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply removeMember(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  const std::string& user = param(req, 1);
  require(s, id, u.id, true);
  // Keeps a group from losing its owner through this route.
  if (user == u.id) refuse(400, "The owner cannot remove themselves; delete the group instead.");
  if (!s.social.store.removeMember(id, user)) refuse(404, "Not found.");
  auto members = s.social.store.memberIds(id);
  // The list was read after the removal, so the removed player is added back to hear of the change
  // as well.
  members.push_back(user);
  announce(s, members, id);
  dropCounts(s, {user}, id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply leave(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, false);
  // Read before leaving, so the player who leaves still receives the update on their other
  // devices.
  auto members = s.social.store.memberIds(id);
  s.social.store.leaveGroup(id, u.id);
  announce(s, members, id);
  // Only the leaver's badge is cleared; the counts of those who stay are still valid.
  dropCounts(s, {u.id}, id);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply messages(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, false);
  // Unlike opening a direct conversation, fetching a page here does not touch the unread counts;
  // clients call the read route for that.
  auto page = s.social.store.groupPage(id, req.queryValue("before"), pageLimit(req.queryValue("limit")));
  if (!page) refuse(400, "Invalid request: before names no message of this group.");
  json out = json::array();
  for (const auto& m : *page) out.push_back(groupMessageJson(m));
  return jsonReply(200, json{{"messages", out}});
}

// Mentions are kept only for current members other than the sender.
std::vector<std::string> mentionsOf(const json& body, const std::vector<std::string>& members, const std::string& me) {
  std::vector<std::string> out;
  auto it = body.find("mentions");
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array() || it->size() > kMaxMembers) refuse(400, "Invalid request: mentions must be user ids.");
  for (const auto& v : *it) {
    // A value of the wrong type refuses the message, whereas an id that is no member is just left
    // out below.
    if (!v.is_string()) refuse(400, "Invalid request: mentions must be user ids.");
    std::string id = v.get<std::string>();
    // Keeps an id only if it is not the sender, is a member and was not already taken: with
    // members a, b and sender u, the mentions [a, u, x, a] become [a].
    if (id != me && std::find(members.begin(), members.end(), id) != members.end() &&
        std::find(out.begin(), out.end(), id) == out.end())
      out.push_back(id);
  }
  return out;
}

// The quote is taken from the stored message, not from what the client describes.
std::optional<store::Quote> replyOf(Services& s, const json& body, const std::string& groupId) {
  auto it = body.find("replyTo");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) refuse(400, "Invalid request: replyTo must be a message.");
  std::string id = needString(*it, "id");
  auto m = s.social.store.groupMessage(id);
  // Comparing the groups keeps text from another group out of the quote. Unknown messages and
  // those of other groups get the same answer.
  if (!m || m->groupId != groupId) refuse(400, "The message you reply to is not in this group.");
  // A deleted message is quoted with empty text, a picture without text as a camera sign, and
  // anything else by at most its first 200 characters.
  std::string text = m->deleted ? "" : (m->text.empty() && !m->imageId.empty() ? "📷" : utf8Prefix(m->text, kMaxQuoteChars));
  return store::Quote{m->id, m->fromName, text};
}

http::Reply post(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, false);
  auto body = objectBody(req);
  std::string text = messageText(body);
  auto image = messageImage(body);
  if (text.empty() && !image) refuse(400, "Write a message or attach a picture.");
  // One snapshot of the members serves both the mention check and the choice of recipients.
  auto members = s.social.store.memberIds(id);
  auto mentions = mentionsOf(body, members, u.id);
  auto reply = replyOf(s, body, id);
  // Taken after all checks of the body, so a bad request never holds up other senders.
  std::lock_guard order(s.social.orderMu);
  auto m = s.social.store.addGroupMessage(id, u.id, u.displayName, text, image, mentions, reply, nowMs());
  json record = groupMessageJson(m);
  // Whoever blocked the sender still sees the message in the group, but is not notified of it.
  auto blockers = s.social.store.blockersOf(u.id);
  // Each member lands in exactly one list: with members a, b, c and b having blocked the sender,
  // told is [a, c] and muted is [b].
  std::vector<std::string> told, muted;
  for (auto& member : members)
    (std::find(blockers.begin(), blockers.end(), member) != blockers.end() ? muted : told).push_back(member);
  json event{{"type", "group_message"}, {"groupId", id}, {"message", record}};
  s.social.publish(told, event);
  // Set only after the first publish, so the flag reaches just the members in muted.
  event["muted"] = true;
  s.social.publish(muted, event);
  return jsonReply(200, json{{"message", record}});
}

// A message of a group the player is in; outsiders learn nothing of it.
store::GroupMessage memberMessage(Services& s, const std::string& me, const std::string& id) {
  // The path names only the message, so the group to check membership in comes from the stored
  // message.
  auto m = s.social.store.groupMessage(id);
  if (!m || !s.social.store.isMember(m->groupId, me)) refuse(404, "Not found.");
  return *m;
}

http::Reply react(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto m = memberMessage(s, u.id, param(req, 0));
  auto body = objectBody(req);
  std::string emoji = checkedEmoji(body);
  if (m.deleted) refuse(400, "This message was deleted.");
  auto blockers = s.social.store.blockersOf(u.id);
  // Only a block by the message's author against the caller counts here, while direct messages
  // check both directions.
  if (std::find(blockers.begin(), blockers.end(), m.from) != blockers.end())
    refuse(403, "You cannot react to this message.");
  std::lock_guard order(s.social.orderMu);
  auto reactions = reactionsJson(s.social.store.toggleGroupReaction(m.id, u.id, emoji, nowMs()));
  // Goes to all current members, without the muted split that post makes.
  s.social.publish(s.social.store.memberIds(m.groupId),
                   json{{"type", "group_reaction"}, {"groupId", m.groupId}, {"messageId", m.id}, {"reactions", reactions}});
  return jsonReply(200, json{{"reactions", reactions}});
}

http::Reply deleteMessage(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto m = memberMessage(s, u.id, param(req, 0));
  // Applies to the group's owner too, who has no right to delete other members' messages.
  if (m.from != u.id) refuse(403, "Only the sender can delete a message.");
  std::lock_guard order(s.social.orderMu);
  // The result tells whether the group's pin went with the message; then the group itself has
  // changed and needs its own update after the deletion event.
  bool wasPinned = s.social.store.deleteGroupMessage(m.id);
  auto members = s.social.store.memberIds(m.groupId);
  s.social.publish(members, json{{"type", "group_deleted"}, {"groupId", m.groupId}, {"messageId", m.id}});
  if (wasPinned) announce(s, members, m.groupId);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply pin(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  // Passing false for ownerOnly lets any member pin, and unpin does the same.
  require(s, id, u.id, false);
  auto body = objectBody(req);
  auto m = s.social.store.groupMessage(needString(body, "messageId"));
  // The group comparison stops a member from pinning a message of another group by its id.
  if (!m || m->groupId != id || m->deleted) refuse(400, "This message cannot be pinned.");
  s.social.store.pin(id, m->id);
  announce(s, s.social.store.memberIds(id), id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply unpin(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, false);
  // Passing no message clears the pin. Whether one was set is not checked, so members get the
  // update either way.
  s.social.store.pin(id, std::nullopt);
  announce(s, s.social.store.memberIds(id), id);
  return jsonReply(200, json{{"group", groupFor(s, id, u.id)}});
}

http::Reply read(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& id = param(req, 0);
  require(s, id, u.id, false);
  // In order with the messages, so another device clears only what was read.
  std::lock_guard order(s.social.orderMu);
  s.social.store.markGroupRead(id, u.id);
  // Goes only to the player's own devices; other members are not told what was read.
  s.social.publish({u.id}, json{{"type", "unread_cleared"}, {"groupId", id}});
  return jsonReply(200, json{{"ok", true}});
}

}  // namespace

void addGroupRoutes(http::Router& r, Services& s) {
  r.add("GET", "/groups", handler(s, list));
  r.add("POST", "/groups", handler(s, create));
  r.add("PATCH", "/groups/{id}", handler(s, rename));
  r.add("DELETE", "/groups/{id}", handler(s, remove));
  r.add("POST", "/groups/{id}/members", handler(s, addMember));
  r.add("DELETE", "/groups/{id}/members/{userId}", handler(s, removeMember));
  r.add("POST", "/groups/{id}/leave", handler(s, leave));
  r.add("GET", "/groups/{id}/messages", handler(s, messages));
  r.add("POST", "/groups/{id}/messages", handler(s, post));
  r.add("POST", "/groups/{id}/pin", handler(s, pin));
  r.add("POST", "/groups/{id}/unpin", handler(s, unpin));
  r.add("POST", "/groups/{id}/read", handler(s, read));
  // Message routes stand outside /groups and carry no group id, so their handlers use
  // memberMessage instead of require.
  r.add("POST", "/group-message/{id}/react", handler(s, react));
  r.add("DELETE", "/group-message/{id}", handler(s, deleteMessage));
}

}  // namespace hinto::features
