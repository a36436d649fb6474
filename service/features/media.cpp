// POST /tts, /extract-hud and /video-search: each checks its input, takes from the player's daily
// allowance, and hands the work to the engine the settings chose.
#include "engines/media.hpp"
#include "engines/select.hpp"
#include "features/level.hpp"
#include "features/routes.hpp"

namespace hinto::features {

namespace {

// Compared with utf8Length, so it limits characters and not bytes.
constexpr std::size_t kMaxSpokenChars = 5000;

const char* const kLanguages[] = {"en", "de", "fr", "es", "it", "tr"};

// An unknown language is not an error but falls back to English. The match is exact, so "de-DE"
// also gives "en".
std::string interfaceLang(const json& body) {
  auto lang = optString(body, "lang").value_or("en");
  for (const char* l : kLanguages)
    if (lang == l) return lang;
  return "en";
}

// A missing game name becomes an empty string; only one that is too long is refused.
std::string gameName(const json& body) {
  auto g = trim(optString(body, "gameContext").value_or(""));
  if (utf8Length(g) > 200) refuse(400, "Invalid request: the game name is too long.");
  return g;
}

// Both parts are required, because the callers go on to use s.pools without checking it. The
// refusal throws, so a returned reference is valid.
engines::MediaEngines& media(Services& s) {
  if (!s.media || !s.pools) refuseForEngine(503, "This feature is not available on this server.");
  return *s.media;
}

// Takes one use of a daily allowance or refuses with 429 and the counts.
void takeDaily(Services& s, const std::string& userId, const std::string& day, const char* kind, int limit,
               const char* text) {
  // The store fills this in, so that the refusal can report the count.
  int used = 0;
  if (!s.store.takeDaily(userId, day, kind, limit, used))
    throw Refusal{429, json{{"error", text}, {"used", used}, {"limit", limit}}};
}

// The order matters: input and engine are checked first, so a bad request uses up nothing. The
// allowance is then taken before the job is queued, which is why a clip that fails or a full queue
// has to give it back.
http::Reply tts(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  auto text = trim(needString(body, "text"));
  if (text.empty()) refuse(400, "Nothing to speak.");
  if (utf8Length(text) > kMaxSpokenChars) refuse(400, "This text is too long to be spoken.");
  auto& m = media(s);
  auto day = utcDay(nowMs());
  takeDaily(s, u.id, day, "tts", s.config.dailySpeechClips, "Daily speech limit reached.");
  // Holds its own copies of the user id and the day, as it can run after this function has
  // returned. Keeping the day means that a job ending after midnight refunds the day it was
  // charged to.
  auto refund = [&s, userId = u.id, day] { s.store.refundDaily(userId, day, "tts"); };
  // Only queues the work and returns. The job therefore owns its text and language, while the
  // engine is held by reference and must outlive it.
  return onEngine(
      *s.pools->speech,
      [&m, refund, text, lang = interfaceLang(body)] {
        auto r = m.speech.speak(text, lang);
        if (!r.clip) {
          // The refund has to come first, because refuseForEngine throws.
          refund();
          refuseForEngine(r.error.status, r.error.message);
        }
        http::Reply reply;
        reply.contentType = r.clip->contentType;
        reply.body = std::move(r.clip->audio);
        return reply;
      },
      refund);
}

// Follows the same course as tts: check, charge, queue, and refund if the reading fails or the
// pool does not take the job.
http::Reply extractHud(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  auto image = readImage(needString(body, "image"), s.config.maxImageBytes);
  auto game = gameName(body);
  auto& m = media(s);
  // Before the allowance and the queue: a picture too large to decode costs nothing.
  if (auto refused = engines::checkScreenshot(image.bytes)) refuse(refused->status, refused->message);
  auto day = utcDay(nowMs());
  takeDaily(s, u.id, day, "hud", s.config.dailyHudReads, "Daily HUD reading limit reached.");
  auto refund = [&s, userId = u.id, day] { s.store.refundDaily(userId, day, "hud"); };
  // Shared because std::function copies what its lambda captures; this way the copies point to one
  // image instead of duplicating its bytes.
  auto shot = std::make_shared<store::Image>(std::move(image));
  return onEngine(
      *s.pools->hud,
      [&m, refund, shot, game] {
        auto r = m.hud.read(shot->bytes, shot->mime, game);
        if (!r.ok) {
          refund();
          refuseForEngine(r.error.status, r.error.message);
        }
        json out = json::object();
        // A reading that succeeds but finds nothing answers with an empty object, and the use
        // stays spent.
        if (r.hud.is_object() && !r.hud.empty()) out["hud"] = r.hud;
        return jsonReply(200, out);
      },
      refund);
}

http::Reply foundVideo(Services& s, const engines::VideoResult& r, const store::User& u, const std::string& query,
                       const std::string& game, const std::optional<store::Conversation>& existing, json& out,
                       std::int64_t now, const std::string& day);

// Unlike the other two handlers this one takes nothing up front. It only compares the count with
// the limit; the question is recorded in foundVideo, once there is a video to store.
http::Reply videoSearch(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  auto query = trim(optString(body, "query").value_or(""));
  if (utf8Length(query) > 2000) refuse(400, "The question is too long.");
  auto game = gameName(body);
  auto conversationId = optString(body, "conversationId").value_or("");
  std::optional<store::Conversation> existing;
  if (!conversationId.empty()) {
    existing = s.store.conversation(u.id, conversationId);
    if (!existing) refuse(404, "Conversation not found.");
  }
  auto& m = media(s);
  auto now = nowMs();
  auto day = utcDay(now);
  // A search counts as a question; the allowance is checked before the search goes out.
  int used = s.store.questionsOn(u.id, day);
  // A limit of 0 or less switches this check off. With a limit of 20, the request is refused once
  // used is 20.
  if (s.config.dailyQuestions > 0 && used >= s.config.dailyQuestions)
    throw Refusal{429, json{{"error", "Daily question limit reached."}, {"used", used}, {"limit", s.config.dailyQuestions}}};

  json out = json::object();
  if (existing) out["conversationId"] = existing->id;
  if (query.empty()) return jsonReply(200, out);  // nothing to search for
  // The lambda is mutable because foundVideo writes into its copy of out. No refund is passed,
  // since nothing has been charged yet.
  return onEngine(*s.pools->video, [&s, &m, u, query, game, lang = interfaceLang(body), existing, out, now, day]() mutable {
    return foundVideo(s, m.video.search({query, game, lang}), u, query, game, existing, out, now, day);
  });
}

// Runs on the video pool inside guarded, so the refusals thrown here still become replies.
http::Reply foundVideo(Services& s, const engines::VideoResult& r, const store::User& u, const std::string& query,
                       const std::string& game, const std::optional<store::Conversation>& existing, json& out,
                       std::int64_t now, const std::string& day) {
  if (!r.ok) refuseForEngine(r.error.status, r.error.message);
  if (!r.video) {
    // The player learns why: no video will be found on this server until its list is filled in.
    if (r.emptyList) out["reason"] = "video_list_empty";
    // Returns before anything is stored, so a search without a result does not count as a
    // question.
    return jsonReply(200, out);
  }

  // Kept like an answer: the question and the found video in the conversation.
  store::Conversation conv;
  // An existing conversation keeps its title, and its game too unless that was empty.
  if (existing) {
    conv = *existing;
    if (conv.game.empty()) conv.game = game;
  } else {
    conv.id = uuid4();
    conv.title = titleFrom(query);
    conv.game = game;
    conv.createdAt = conv.lastMessageAt = now;
  }
  conv.spoilerLevel = "video";
  store::Message question;
  question.role = "user";
  question.content = query;
  question.createdAt = now;
  store::Message answer;
  answer.role = "assistant";
  answer.content = r.video->title;
  answer.videoId = r.video->id;
  answer.createdAt = nowMs();
  store::QuestionLimits limits{s.config.dailyQuestions, s.config.fairUseDaily, s.config.fairUseMonthly};
  // The limits are applied again, because the count may have moved while the search ran: two
  // searches started at 19 of 20 both pass the early check. The store's verdict decides, and on a
  // refusal the found video is not sent.
  auto verdict = s.store.startQuestion(u.id, day, limits, conv, !existing, question, &answer);
  if (auto refused = questionRefusal(s, verdict, u.id, day)) return *refused;
  out["conversationId"] = conv.id;
  out["videoId"] = r.video->id;
  out["title"] = r.video->title;
  return jsonReply(200, out);
}

}  // namespace

void addMediaRoutes(http::Router& r, Services& s) {
  r.add("POST", "/tts", handler(s, tts));
  r.add("POST", "/extract-hud", handler(s, extractHud));
  r.add("POST", "/video-search", handler(s, videoSearch));
}

}  // namespace hinto::features
