// Conversation history: list and search, latest, read, rename/pin, delete.
#include "features/routes.hpp"

namespace hinto::features {

namespace {

// Serves a player's saved conversations as JSON, plus the images inside them as raw bytes. Each
// handler first resolves the caller with requireUser and passes that id to the store, so a
// conversation of another player is answered like one that does not exist. Reads turn stored rows
// into a summary, with the messages added when one conversation is opened. Failures leave through
// refuse, and the code after such a check relies on it not returning.
json summaryJson(const store::Conversation& c) {
  json j{{"id", c.id},
         {"title", c.title},
         {"pinned", c.pinned},
         {"lastMessageAt", isoTime(c.lastMessageAt)},
         {"createdAt", isoTime(c.createdAt)},
         {"spoilerLevel", c.spoilerLevel}};
  j["game"] = c.game.empty() ? json(nullptr) : json(c.game);
  return j;
}

// Asks for messages by conversation id alone, without a user id, so the conversation passed in
// must already have been looked up for the caller.
json withMessages(Services& s, const store::Conversation& c) {
  json msgs = json::array();
  for (const auto& m : s.store.messages(c.id)) {
    json j{{"role", m.role}, {"content", m.content}, {"createdAt", isoTime(m.createdAt)}};
    // Screenshots are fetched one by one when shown, so a long conversation reads quickly.
    if (m.imageId) j["imageUrl"] = "/conversations/" + c.id + "/images/" + std::to_string(*m.imageId);
    // Optional keys are left out when they do not apply, so clients test for presence rather than
    // for null or false.
    if (m.videoId) j["videoId"] = *m.videoId;
    if (m.state == "interrupted") j["interrupted"] = true;
    msgs.push_back(std::move(j));
  }
  return json{{"conversation", summaryJson(c)}, {"messages", std::move(msgs)}};
}

// Runs of whitespace yield no empty words: "  boss  fight " gives "boss" and "fight". Words after
// the eighth are dropped without an error.
std::vector<std::string> words(const std::string& q) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : q) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is cleared before the next word
      // starts.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  if (out.size() > 8) out.resize(8);
  return out;
}

http::Reply list(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  std::string q = req.queryValue("q");
  // Counts bytes, not characters, so accented text reaches the limit sooner.
  if (q.size() > 200) refuse(400, "The search text is too long.");
  auto rows = s.store.listConversations(u.id, words(q), trim(req.queryValue("game")), 500);
  json arr = json::array();
  for (const auto& c : rows) arr.push_back(summaryJson(c));
  return jsonReply(200, json{{"conversations", std::move(arr)}});
}

http::Reply latest(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto c = s.store.latestConversation(u.id);
  // Having no conversation yet is a normal state, answered with 200 and the same two keys as a
  // found one.
  if (!c) return jsonReply(200, json{{"conversation", nullptr}, {"messages", json::array()}});
  return jsonReply(200, withMessages(s, *c));
}

store::Conversation owned(Services& s, const store::User& u, const std::string& id) {
  auto c = s.store.conversation(u.id, id);
  if (!c) refuse(404, "Conversation not found.");
  return *c;
}

http::Reply get(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  return jsonReply(200, withMessages(s, owned(s, u, req.params.at(0))));
}

http::Reply patch(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  auto title = optString(body, "title");
  auto pinned = optBool(body, "pinned");
  if (!title && !pinned) refuse(400, "Invalid request: send title or pinned.");
  if (title) {
    *title = trim(*title);
    // Checked after trimming, so a title of spaces alone is refused too.
    if (title->empty()) refuse(400, "The title must not be empty.");
    if (utf8Length(*title) > 100) refuse(400, "The title must be at most 100 characters.");
  }
  if (!s.store.updateConversation(u.id, req.params.at(0), title, pinned)) refuse(404, "Conversation not found.");
  // Read again after the update, so the reply shows the stored row.
  return jsonReply(200, json{{"conversation", summaryJson(owned(s, u, req.params.at(0)))}});
}

http::Reply remove(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  if (!s.store.deleteConversation(u.id, req.params.at(0))) refuse(404, "Conversation not found.");
  return jsonReply(200, json{{"ok", true}});
}

http::Reply image(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  const std::string& idText = req.params.at(1);
  // At most 18 digits are let through, so the largest value is 999999999999999999, which fits a
  // 64-bit integer, and std::stoll can neither overflow nor meet a sign or letter.
  if (idText.empty() || idText.size() > 18 || idText.find_first_not_of("0123456789") != std::string::npos)
    refuse(404, "Image not found.");
  auto img = s.store.image(u.id, req.params.at(0), std::stoll(idText));
  if (!img) refuse(404, "Image not found.");
  http::Reply r;
  r.contentType = img->mime;
  r.body = std::move(img->bytes);
  r.headers.emplace_back("Cache-Control", "private, max-age=86400");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace

void addConversationRoutes(http::Router& r, Services& s) {
  r.add("GET", "/conversations", handler(s, list));
  // This path also fits /conversations/{id} with "latest" as the id, so keep it registered ahead
  // of that route.
  r.add("GET", "/conversations/latest", handler(s, latest));
  r.add("GET", "/conversations/{id}", handler(s, get));
  r.add("PATCH", "/conversations/{id}", handler(s, patch));
  r.add("DELETE", "/conversations/{id}", handler(s, remove));
  r.add("GET", "/conversations/{id}/images/{imageId}", handler(s, image));
}

}  // namespace hinto::features
