// Direct messages between friends, their reactions and deletion, and message images.
#include "features/routes.hpp"
#include "features/social.hpp"

namespace hinto::features {

namespace {

// Lets two players exchange messages and keeps their devices in step through published events. A
// handler resolves the caller, checks the path id and the caller's right to the peer or message,
// and only then changes anything. Changes are stored and published under the shared
// s.social.orderMu, so events leave in the order the store saw the changes. Reading needs
// friendship or shared history, while sending needs a current friendship with no block on either
// side.
constexpr std::size_t kMaxIdBytes = 64;

// An absent, empty or overlong id gets the same 404 as an unknown one.
std::string pathParam(const http::Request& req) {
  if (req.params.empty() || req.params[0].empty() || req.params[0].size() > kMaxIdBytes) refuse(404, "Not found.");
  return req.params[0];
}

// The other person of a conversation the player may read: a friend, or someone they share history with.
store::Person peerFor(Services& s, const std::string& me, const std::string& peerId) {
  // The player's own id becomes an empty result, so asking for a conversation with oneself ends in
  // the 404 below.
  auto p = peerId == me ? std::nullopt : s.social.store.person(peerId);
  if (!p || (!s.social.store.areFriends(me, peerId) && !s.social.store.hasDirectHistory(me, peerId)))
    refuse(404, "Not found.");
  return *p;
}

http::Reply history(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto peer = peerFor(s, u.id, pathParam(req));
  int limit = pageLimit(req.queryValue("limit"));
  std::string before = req.queryValue("before");
  // An empty result means that before matched no message here; a page without messages is still a
  // valid answer.
  auto page = s.social.store.directPage(u.id, peer.id, before, limit);
  if (!page) refuse(400, "Invalid request: before names no message of this conversation.");
  // Opening the newest page clears the unread count (on every device of the player); the read
  // receipt stays the client's choice.
  if (before.empty()) {
    // send holds the same mutex while it stores and publishes, so the seen mark and its event
    // cannot fall between a new message and that message's event.
    std::lock_guard order(s.social.orderMu);
    s.social.store.markDirectSeen(u.id, peer.id);
    s.social.publish({u.id}, json{{"type", "unread_cleared"}, {"userId", peer.id}});
  }
  json list = json::array();
  for (const auto& m : *page) list.push_back(directJson(m));
  return jsonReply(200, json{{"messages", list}});
}

http::Reply send(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  std::string peerId = pathParam(req);
  auto body = objectBody(req);
  std::string text = messageText(body);
  auto image = messageImage(body);
  if (text.empty() && !image) refuse(400, "Write a message or attach a picture.");
  // An unknown player is 404, a known one who is not a friend 403, so this test has to come first.
  if (peerId == u.id || !s.social.store.person(peerId)) refuse(404, "Not found.");
  if (!s.social.store.areFriends(u.id, peerId) || s.social.store.blockedEitherWay(u.id, peerId))
    refuse(403, "You can only message your friends.");
  // Covers storing and publishing together. If the lock were released in between, two messages
  // could be announced in the opposite order to the one they were stored in.
  std::lock_guard order(s.social.orderMu);
  auto m = s.social.store.addDirect(u.id, peerId, text, image, nowMs());
  json record = directJson(m);
  // The sender is told as well, so their other devices show the message.
  s.social.publish({peerId, u.id}, json{{"type", "dm"}, {"message", record}});
  return jsonReply(200, json{{"message", record}});
}

// A message the player sent or received; others learn nothing of it.
store::DirectMessage ownDirect(Services& s, const std::string& me, const std::string& id) {
  auto m = s.social.store.directMessage(id);
  if (!m || (m->from != me && m->to != me)) refuse(404, "Not found.");
  return *m;
}

http::Reply react(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto m = ownDirect(s, u.id, pathParam(req));
  auto body = objectBody(req);
  std::string emoji = checkedEmoji(body);
  if (m.deleted) refuse(400, "This message was deleted.");
  // A block in either direction stops reactions, even though the message itself can still be
  // found.
  if (s.social.store.blockedEitherWay(m.from, m.to)) refuse(403, "You cannot react to this message.");
  std::lock_guard order(s.social.orderMu);
  auto reactions = reactionsJson(s.social.store.toggleDirectReaction(m.id, u.id, emoji, nowMs()));
  s.social.publish({m.from, m.to}, json{{"type", "dm_reaction"}, {"messageId", m.id}, {"reactions", reactions}});
  return jsonReply(200, json{{"reactions", reactions}});
}

http::Reply remove(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto m = ownDirect(s, u.id, pathParam(req));
  // The recipient passed ownDirect and may know of the message, hence 403 rather than 404.
  if (m.from != u.id) refuse(403, "Only the sender can delete a message.");
  std::lock_guard order(s.social.orderMu);
  s.social.store.deleteDirect(m.id);
  // Uses the copy loaded before the deletion, which still holds both players' ids.
  s.social.publish({m.from, m.to}, json{{"type", "dm_deleted"}, {"messageId", m.id}});
  return jsonReply(200, json{{"ok", true}});
}

http::Reply image(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto img = s.social.store.imageFor(u.id, pathParam(req));
  if (!img) refuse(404, "Not found.");
  http::Reply r;
  r.contentType = img->contentType;
  r.body = std::move(img->bytes);
  // The image may be kept for a day (86400 seconds), but only in the user's own cache, not a
  // shared one. nosniff holds browsers to the declared type.
  r.headers = {{"Cache-Control", "private, max-age=86400"}, {"X-Content-Type-Options", "nosniff"}};
  return r;
}

}  // namespace

void addDirectRoutes(http::Router& r, Services& s) {
  r.add("GET", "/dm/{userId}", handler(s, history));
  r.add("POST", "/dm/{userId}", handler(s, send));
  r.add("POST", "/dm/message/{id}/react", handler(s, react));
  r.add("DELETE", "/dm/message/{id}", handler(s, remove));
  r.add("GET", "/images/{id}", handler(s, image));
}

}  // namespace hinto::features
