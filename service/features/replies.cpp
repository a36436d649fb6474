// JSON replies and refusals, and running a handler on an engine's pool.
#include "features/common.hpp"

#include <iostream>

#include "engines/pool.hpp"

namespace hinto::features {

// Never returns. Callers rely on this and use the checked value directly afterwards; guarded turns
// the exception into the reply.
void refuse(int status, const std::string& error) { throw Refusal{status, json{{"error", error}}}; }

void refuseForEngine(int status, const std::string& error) {
  json body{{"error", error}};
  // Lets a client tell an engine that is unavailable from other errors without reading the
  // message.
  if (status == 503) body["unavailable"] = true;
  throw Refusal{status, body};
}

http::Reply jsonReply(int status, const json& body) {
  http::Reply r;
  r.status = status;
  // Invalid UTF-8 is replaced, as dump would otherwise throw. That matters in guarded, whose catch
  // blocks call this function.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

http::Reply busyReply() {
  auto r = jsonReply(503, json{{"error", "The service is busy. Please try again in a moment."}});
  r.headers.emplace_back("Retry-After", "2");
  return r;
}

// Exceptions of other types pass through to the caller. The database error's text goes to the log
// only, and the client gets the busy reply.
http::Reply guarded(const std::function<http::Reply()>& body) {
  try {
    return body();
  } catch (const Refusal& r) {
    return jsonReply(r.status, r.body);
  } catch (const json::exception&) {
    return jsonReply(400, json{{"error", "Invalid request."}});
  } catch (const store::Unavailable& e) {
    std::cerr << "hinto-service: database unavailable: " << e.what() << "\n";
    return busyReply();
  }
}

// Returns at once with a reply whose later function does the queueing. The pool is held by
// reference and must outlive that call.
http::Reply onEngine(engines::EnginePool& pool, std::function<http::Reply()> work, std::function<void()> refused) {
  http::Reply r;
  r.later = [&pool, work = std::move(work), refused = std::move(refused)](std::function<void(http::Reply)> done) {
    // The job needs a guard of its own, because the one around the route handler has ended by the
    // time it runs.
    if (pool.submit([work, done] { done(guarded(work)); })) return;
    // Guarded so that a database failure during the refund does not prevent the busy reply; the
    // reply made here is thrown away.
    if (refused) guarded([&] {
        refused();
        return http::Reply{};
      });
    done(busyReply());
  };
  return r;
}

// An empty result means that the question was accepted and the caller may go on.
std::optional<http::Reply> questionRefusal(Services& s, store::QuestionVerdict v, const std::string& userId,
                                           const std::string& day) {
  switch (v) {
    case store::QuestionVerdict::Ok:
      return std::nullopt;
    case store::QuestionVerdict::ConversationGone:
      return jsonReply(404, json{{"error", "Conversation not found."}});
    case store::QuestionVerdict::FairUseMonthly:
      return jsonReply(429, json{{"error", "fair_use_monthly"}});
    case store::QuestionVerdict::FairUseDaily:
      return jsonReply(429, json{{"error", "fair_use_daily"}});
    case store::QuestionVerdict::DailyAllowance:
      break;
  }
  return jsonReply(429, json{{"error", "Daily question limit reached."},
                             {"used", s.store.questionsOn(userId, day)},
                             {"limit", s.config.dailyQuestions}});
}

}  // namespace hinto::features
