// POST /chat: checks the question, takes one from the daily allowance, stores the conversation
// as the answer streams and frames the answer as "data:" lines (meta, delta, error).
#include <chrono>
#include <iostream>

#include "engines/choices.hpp"
#include "engines/engine.hpp"
#include "features/level.hpp"
#include "features/routes.hpp"
#include "store/fold.hpp"

namespace hinto::features {

namespace {

std::string event(const json& j) {
  return "data: " + j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

std::string cleanLang(const std::string& lang) {
  if (lang.empty() || lang.size() > 16) return "en";
  for (char c : lang)
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '_') return "en";
  return lang;
}

// A HUD reading is flat: named texts, numbers or flags, nothing nested.
json readHud(const json& h) {
  if (!h.is_object()) refuse(400, "Invalid request: hud must be an object.");
  if (h.size() > 32) refuse(400, "Invalid request: the HUD reading is too large.");
  std::size_t bytes = 0;
  for (const auto& [key, value] : h.items()) {
    if (value.is_structured()) refuse(400, "Invalid request: hud values must be texts or numbers.");
    bytes += key.size() + (value.is_string() ? value.get_ref<const std::string&>().size() : 24);
  }
  if (bytes > 4096) refuse(400, "Invalid request: the HUD reading is too large.");
  return h;
}

engines::Question readQuestion(const json& body) {
  engines::Question q;
  auto it = body.find("messages");
  if (it == body.end() || !it->is_array() || it->empty()) refuse(400, "Invalid request: messages are missing.");
  if (it->size() > 500) refuse(400, "This conversation is too long; start a new chat.");
  for (const auto& m : *it) {
    if (!m.is_object()) refuse(400, "Invalid request: each message must be an object.");
    std::string role = needString(m, "role");
    std::string content = optString(m, "content").value_or("");
    if (role != "user" && role != "assistant") refuse(400, "Invalid request: unknown message role.");
    if (utf8Length(content) > 20000) refuse(400, "A message is too long.");
    q.messages.push_back({role, content});
  }
  if (q.messages.back().role != "user") refuse(400, "Invalid request: the last message must be the question.");

  q.spoilerLevel = optString(body, "spoilerLevel").value_or("hint");
  if (!engines::findSpoilerLevel(q.spoilerLevel)) refuse(400, "Invalid request: unknown spoiler level.");
  q.gameContext = trim(optString(body, "gameContext").value_or(""));
  if (utf8Length(q.gameContext) > 200) refuse(400, "Invalid request: the game name is too long.");
  q.lang = cleanLang(optString(body, "lang").value_or("en"));
  if (auto h = body.find("hud"); h != body.end() && !h->is_null()) q.hud = readHud(*h);
  q.image = optString(body, "image").value_or("");
  if (!q.image.empty() && q.image.rfind("data:image/", 0) != 0)
    refuse(400, "Invalid request: the image must be a data:image URL.");
  if (trim(q.messages.back().content).empty() && q.image.empty()) refuse(400, "Ask a question first.");
  return q;
}

// An answer whose stream never ran (the server was full or stopping, or the handler failed after
// the question was stored) is removed and its question given back.
struct UnstartedAnswer {
  UnstartedAnswer(Services& s, std::int64_t id, std::string user, std::string day)
      : s(s), answerId(id), userId(std::move(user)), day(std::move(day)) {}
  ~UnstartedAnswer() {
    if (started) return;
    try {
      s.store.removeMessage(answerId);
      s.store.refundQuestion(userId, day);
    } catch (const std::exception&) {
      // Left "streaming": the next start marks it interrupted and refunds it.
    }
  }
  Services& s;
  std::int64_t answerId;
  std::string userId, day;
  bool started = false;
};

http::Reply chat(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  engines::Question q = readQuestion(body);
  std::optional<store::Image> image;
  if (!q.image.empty()) image = readImage(q.image, s.config.maxImageBytes);
  auto conversationId = optString(body, "conversationId");
  std::optional<store::Conversation> existing;
  if (conversationId && !conversationId->empty()) {
    existing = s.store.conversation(u.id, *conversationId);
    if (!existing) refuse(404, "Conversation not found.");
  }

  auto now = nowMs();
  std::string day = utcDay(now);
  const std::string& question = q.messages.back().content;
  bool created = !existing;
  store::Conversation conv;
  if (existing) {
    conv = *existing;
    conv.spoilerLevel = q.spoilerLevel;
    if (conv.game.empty()) conv.game = q.gameContext;
  } else {
    conv.id = uuid4();
    conv.title = titleFrom(question);
    conv.game = q.gameContext;
    conv.spoilerLevel = q.spoilerLevel;
    conv.createdAt = conv.lastMessageAt = now;
  }
  store::Message userMsg;
  userMsg.role = "user";
  userMsg.content = question;
  userMsg.image = std::move(image);
  userMsg.createdAt = now;

  // The answer's row is written with the question: "streaming" until it ends, so a restart finds
  // it unfinished and gives the question back.
  store::Message answer;
  answer.role = "assistant";
  answer.createdAt = now;
  answer.state = "streaming";
  answer.chargeDay = day;
  std::int64_t answerId = 0;
  store::QuestionLimits limits{s.config.dailyQuestions, s.config.fairUseDaily, s.config.fairUseMonthly};
  auto verdict = s.store.startQuestion(u.id, day, limits, conv, created, userMsg, &answer, &answerId);
  if (auto refused = questionRefusal(s, verdict, u.id, day)) return *refused;
  const std::string convId = conv.id;
  auto unstarted = std::make_shared<UnstartedAnswer>(s, answerId, u.id, day);

  // A plain statement of the player's level updates the profile for this game.
  bool profileUpdated = false;
  std::optional<store::Profile> profile;
  if (!q.gameContext.empty()) {
    profile = s.store.profile(u.id, q.gameContext);
    if (auto level = statedLevel(question); level && (!profile || profile->level != *level)) {
      store::Profile p = profile.value_or(store::Profile{q.gameContext, "", "", "", "", ""});
      p.level = *level;
      if (s.store.saveProfile(u.id, p, s.config.maxProfiles)) {
        profile = p;
        profileUpdated = true;
      }
    }
  }
  if (profile)
    q.profile = engines::PlayerProfile{profile->className, profile->level, profile->party, profile->difficulty,
                                       profile->notes};
  q.persona = u.persona;
  q.customPersonaPrompt = u.customPersonaPrompt;

  http::Reply reply;
  reply.contentType = "text/event-stream; charset=utf-8";
  reply.stream = [&s, q = std::move(q), convId, created, profileUpdated, userId = u.id, day, answerId,
                  unstarted](http::StreamWriter& w) {
    unstarted->started = true;
    try {
      json meta{{"type", "meta"}};
      if (created) meta["conversationId"] = convId;
      if (profileUpdated) meta["profileUpdated"] = true;
      // The response head leaves now, with the meta event when there is one.
      w.write(meta.size() > 1 ? event(meta) : std::string{});

      std::string text;
      auto lastFlush = std::chrono::steady_clock::now();
      auto outcome = s.engine.answer(q, [&](const std::string& piece, bool more) {
        // Empty: a liveness probe while the model is silent (it also sends what is held).
        if (piece.empty()) return w.write({});
        text += piece;
        auto t = std::chrono::steady_clock::now();
        if (t - lastFlush > std::chrono::milliseconds(250)) {
          // Runs inside the HTTP client's callback: nothing may throw through it. A missed
          // intermediate save is made up by the final one.
          try {
            s.store.setMessageContent(answerId, text);
          } catch (const std::exception&) {
          }
          lastFlush = t;
        }
        auto delta = event(json{{"type", "delta"}, {"text", piece}});
        return more ? w.hold(delta) : w.write(delta);
      });
      if (w.interrupted()) {
        // The service is shutting down: the answer is incomplete, so it is not kept or charged.
        s.store.removeMessage(answerId);
        s.store.refundQuestion(userId, day);
        w.writeFinal(event(json{{"type", "error"}, {"error", "The service is restarting. Please ask again in a moment."}}));
        return;
      }
      if (outcome.ok) {
        if (text.empty()) s.store.removeMessage(answerId);  // nothing to keep, but nothing failed
        else s.store.finishMessage(answerId, text, "done");
        w.hold("data: [DONE]\n\n");  // leaves with the end of the body
        return;
      }
      if (outcome.clientGone && !text.empty()) {
        // The player left mid-answer: keep what they already saw, marked as unfinished.
        s.store.finishMessage(answerId, text, "interrupted");
        return;
      }
      // No half answers in the history; a failed question does not use up the allowance.
      s.store.removeMessage(answerId);
      if (!outcome.ok && !outcome.clientGone) {
        s.store.refundQuestion(userId, day);
        w.write(event(json{{"type", "error"}, {"error", outcome.error}}));
      }
    } catch (const std::exception& e) {
      // Nothing is lost: an answer row left "streaming" is marked interrupted at the next start.
      std::cerr << "hinto-service: answer failed: " << e.what() << "\n";
      w.writeFinal(event(json{{"type", "error"}, {"error", "The service is busy. Please try again in a moment."}}));
    }
  };
  return reply;
}

}  // namespace

void addChatRoutes(http::Router& r, Services& s) { r.add("POST", "/chat", handler(s, chat)); }

}  // namespace hinto::features
