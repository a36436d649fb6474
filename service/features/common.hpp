#pragma once
// Shared pieces of the endpoint handlers: the services they reach, JSON replies, refusals,
// body field reading with player-readable errors, time, ids and sessions.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "http/message.hpp"
#include "store/store.hpp"

namespace hinto::engines {
class Engine;
class EnginePool;
class Transcriber;
struct MediaEngines;
struct EnginePools;
}
namespace hinto::realtime {
class Fanout;
}

namespace hinto::features {

using json = nlohmann::json;

class Catalogue;
class Social;
class SignInGuard;

struct Services {
  const Config& config;
  store::Store& store;
  Catalogue& catalogue;
  engines::Engine& engine;
  realtime::Fanout& fanout;
  Social& social;
  SignInGuard& signIn;
  engines::Transcriber* transcriber = nullptr;  // none: /transcribe answers 503
  engines::MediaEngines* media = nullptr;  // speech, HUD reading and video search
  engines::EnginePools* pools = nullptr;   // where the engines' work runs
};

// Thrown inside handlers and turned into a JSON reply by guarded().
struct Refusal {
  int status;
  json body;
};

[[noreturn]] void refuse(int status, const std::string& error);
// An engine's failure: a 503 is marked "unavailable" (the engine is absent, not busy for a moment).
[[noreturn]] void refuseForEngine(int status, const std::string& error);
http::Reply jsonReply(int status, const json& body);
// 503 with Retry-After: the database or the password hashing cannot take the work now.
http::Reply busyReply();
http::Reply guarded(const std::function<http::Reply()>& body);
// Runs work (guarded) on an engine's pool and frees the request's worker meanwhile. When the pool's
// queue is full, refused runs (to give back what the request took) and the answer is busyReply().
http::Reply onEngine(engines::EnginePool& pool, std::function<http::Reply()> work, std::function<void()> refused = {});

// The body as a JSON object, or a 400.
json objectBody(const http::Request& req);
// A member that must be a string when present (answers nullopt when absent or null).
std::optional<std::string> optString(const json& body, const char* name);
std::string needString(const json& body, const char* name);
std::optional<bool> optBool(const json& body, const char* name);

std::size_t utf8Length(const std::string& s);
std::string utf8Prefix(const std::string& s, std::size_t codePoints);
std::string trim(const std::string& s);
std::string lower(std::string s);
// Each run of the given separator characters becomes one space; runs at either end are dropped.
std::string collapseRuns(const std::string& s, std::string_view separators);

std::int64_t nowMs();
std::string isoTime(std::int64_t ms);
std::string utcDay(std::int64_t ms);
std::int64_t utcDayStart(std::int64_t ms);

std::string randomHex(std::size_t bytes);
std::string uuid4();

// Sessions and passwords.
std::string issueSession(store::Store& st, const std::string& userId);
std::string hashToken(const std::string& token);
std::string bearerToken(const http::Request& req);  // the Authorization header's token, or empty
store::User requireUser(Services& s, const http::Request& req);  // 401 without a valid token
std::string userIdForToken(store::Store& st, const Config& cfg, const std::string& token);
// Whether the session (by its token's hash) still signs that user in: not signed out, not revoked.
bool sessionLive(store::Store& st, const Config& cfg, const std::string& userId, const std::string& tokenHash);
std::string hashPassword(const Config& cfg, const std::string& password);
constexpr std::size_t kMaxPasswordBytes = 1024;
bool verifyPassword(const std::string& hash, const std::string& password);  // false for over-long input
// A hash of a password nobody has, so that an unknown e-mail costs as much as a known one.
const std::string& dummyPasswordHash(const Config& cfg);

// The refusal for a question the allowance does not grant; none when it is granted.
std::optional<http::Reply> questionRefusal(Services& s, store::QuestionVerdict v, const std::string& userId,
                                           const std::string& day);

// A screenshot as sent: a known picture type, decoded, within the size cap; 400/413 otherwise.
store::Image readImage(const std::string& dataUrl, std::size_t maxBytes);

json userJson(Services& s, const store::User& u);
json usageJson(Services& s, const std::string& userId);
json profilesJson(const std::vector<store::Profile>& list);

}  // namespace hinto::features
