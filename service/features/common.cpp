/*
 * Gives endpoint handlers their common steps: reading the body, checking the session, and building
 * JSON replies. A handler gives up by throwing through refuse(), and guarded() turns that
 * exception into the reply, so helpers such as requireUser() can return plain values. onEngine()
 * moves the same guarded work to a pool and answers later. Sessions are stored under a hash of
 * their token, so each lookup hashes the presented token first. Text, time, hashing and image
 * helpers complete the set.
 */
#include "features/common.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>

#include "engines/pool.hpp"
#include "http/limits.hpp"
#include "store/fold.hpp"

namespace hinto::features {

void refuse(int status, const std::string& error) { throw Refusal{status, json{{"error", error}}}; }

void refuseForEngine(int status, const std::string& error) {
  json body{{"error", error}};
  if (status == 503) body["unavailable"] = true;
  throw Refusal{status, body};
}

http::Reply jsonReply(int status, const json& body) {
  http::Reply r;
  r.status = status;
  // The replace handler swaps invalid UTF-8 for U+FFFD. The default one would throw, and guarded()
  // also builds its error replies here, inside its catch blocks.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

http::Reply busyReply() {
  auto r = jsonReply(503, json{{"error", "The service is busy. Please try again in a moment."}});
  r.headers.emplace_back("Retry-After", "2");
  return r;
}

// Json exceptions count as the client's mistake and become a 400, so a handler may read fields
// without checking each type. Exceptions of other kinds, such as the std::runtime_error from
// hashPassword, pass through to the caller.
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

http::Reply onEngine(engines::EnginePool& pool, std::function<http::Reply()> work, std::function<void()> refused) {
  http::Reply r;
  // Nothing runs until later is called with done. The pool is held by reference and must outlive
  // the reply, while work and refused are owned by the closure.
  r.later = [&pool, work = std::move(work), refused = std::move(refused)](std::function<void(http::Reply)> done) {
    // The job takes its own copies of work and done, so it does not depend on this closure. When
    // submit answers false, done is called below instead.
    if (pool.submit([work, done] { done(guarded(work)); })) return;
    // Wrapped in guarded() so that a refusal or a database failure while giving back does not stop
    // the busy reply; the empty reply made here is dropped.
    if (refused) guarded([&] {
        refused();
        return http::Reply{};
      });
    done(busyReply());
  };
  return r;
}

json objectBody(const http::Request& req) {
  if (req.body.empty()) refuse(400, "Invalid request: a JSON body is required.");
  if (!http::nestingWithin(req.body)) refuse(400, "Invalid request: the body is nested too deeply.");
  // The false argument turns parse exceptions off, so bad syntax is seen through is_discarded()
  // and gets its own message rather than the general one from guarded().
  auto j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) refuse(400, "Invalid request: the body must be a JSON object.");
  return j;
}

std::optional<std::string> optString(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(400, std::string("Invalid request: ") + name + " must be a text.");
  return it->get<std::string>();
}

std::string needString(const json& body, const char* name) {
  auto v = optString(body, name);
  if (!v) refuse(400, std::string("Invalid request: ") + name + " is missing.");
  return *v;
}

std::optional<bool> optBool(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) refuse(400, std::string("Invalid request: ") + name + " must be true or false.");
  return it->get<bool>();
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "né", three bytes long,
// counts as 2.
std::size_t utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string utf8Prefix(const std::string& s, std::size_t codePoints) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls where the next code point starts, so no character is split: "né!" limited to
      // 2 stops at byte 3 and gives "né".
      if (n == codePoints) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

// The second scan stops at b, so a text of nothing but spaces gives an empty string.
std::string trim(const std::string& s) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 are where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string collapseRuns(const std::string& s, std::string_view separators) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (separators.find(c) != std::string_view::npos) {
      gap = true;
      continue;
    }
    // The space is written only once a further character arrives, which drops runs at both ends: "
    // a--b " with separators " -" becomes "a b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Expects a time from 1970 on. The division gives whole seconds and the remainder the
// milliseconds: 1500 becomes 1970-01-01T00:00:01.500Z.
std::string isoTime(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];  // room for any int the format can print
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string utcDay(std::int64_t ms) { return isoTime(ms).substr(0, 10); }

// Unix time has no leap seconds, so days are equal blocks of 86400000 ms: 90000000 goes back by
// 3600000 to 86400000.
std::int64_t utcDayStart(std::int64_t ms) { return ms - ms % (24LL * 3600 * 1000); }

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a closing NUL, hence the extra byte, which pop_back removes: 16
  // random bytes give 32 digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

std::string uuid4() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version digit to 4 and, in the next line, the top two variant bits to 10: 0xAB
  // becomes 0x4B here, and 0xFF becomes 0xBF there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// No key or salt goes in, so a token gives the same 64 hex digits each time and the result can
// serve as a lookup key. Changing the hash would orphan the sessions already stored.
std::string hashToken(const std::string& token) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

// The store is handed the hash alone; the plain token exists only in the return value, so the
// caller must pass it on.
std::string issueSession(store::Store& st, const std::string& userId) {
  std::string token = randomHex(32);
  st.addSession(hashToken(token), userId, nowMs());
  return token;
}

namespace {
// The 256-byte cap bounds the hashing done for arbitrary input; tokens from issueSession have 64
// characters.
bool plausibleToken(const std::string& token) { return !token.empty() && token.size() <= 256; }

// Widened before multiplying, because 30 days are 2592000000 ms, more than a 32-bit int holds.
std::int64_t idleMs(const Config& cfg) { return std::int64_t(cfg.sessionIdleDays) * 24 * 3600 * 1000; }
}  // namespace

// An empty result means no session, whether the token is implausible or unknown to the store.
std::string userIdForToken(store::Store& st, const Config& cfg, const std::string& token) {
  if (!plausibleToken(token)) return {};
  return st.userForSession(hashToken(token), nowMs(), idleMs(cfg)).value_or("");
}

bool sessionLive(store::Store& st, const Config& cfg, const std::string& userId, const std::string& tokenHash) {
  return !userId.empty() && st.userForSession(tokenHash, nowMs(), idleMs(cfg)) == userId;
}

std::string bearerToken(const http::Request& req) {
  std::string auth = req.header("authorization");
  // The scheme matches in any letter case, and its seven characters include the space: "bearer
  // abc" gives "abc".
  if (auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer ") return trim(auth.substr(7));
  return {};
}

store::User requireUser(Services& s, const http::Request& req) {
  std::string token = bearerToken(req);
  std::optional<store::User> u;
  if (plausibleToken(token)) u = s.store.sessionUser(hashToken(token), nowMs(), idleMs(s.config));
  if (!u) refuse(401, "Session expired, please sign in again.");
  return *u;
}

// The result carries its salt and cost settings, so a changed passwordHashCost affects new hashes
// while old ones still verify. A setting other than "moderate" or "min" gets the interactive cost.
std::string hashPassword(const Config& cfg, const std::string& password) {
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cfg.passwordHashCost == "moderate") {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (cfg.passwordHashCost == "min") {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  }
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

const std::string& dummyPasswordHash(const Config& cfg) {
  // Computed once, on the first call, with that call's cost setting. If hashing throws, the static
  // stays unset and the next call tries again.
  static const std::string hash = hashPassword(cfg, randomHex(16));
  return hash;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  // No stored password is longer, and hashing a huge one would only cost time.
  if (password.size() > kMaxPasswordBytes) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

json profilesJson(const std::vector<store::Profile>& list) {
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

// Reads today's voice use and the profiles from the store on each call. A voice limit of 0 never
// blocks; with a limit of 5, the fifth message sets blocked.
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
  // Null in both fields stands for no daily limit, which a setting of 0 or less means.
  if (limit <= 0) return json{{"limit", nullptr}, {"remaining", nullptr}};
  int used = s.store.questionsOn(userId, utcDay(nowMs()));
  // Clamped at zero, as use can exceed the limit, for instance after it is lowered: 12 used of 10
  // leaves 0.
  return json{{"limit", limit}, {"remaining", std::max(0, limit - used)}};
}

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
      // Leaves the switch for the reply below, which adds the used and allowed counts.
      break;
  }
  return jsonReply(429, json{{"error", "Daily question limit reached."},
                             {"used", s.store.questionsOn(userId, day)},
                             {"limit", s.config.dailyQuestions}});
}

store::Image readImage(const std::string& dataUrl, std::size_t maxBytes) {
  static const char* const kTypes[] = {"image/jpeg", "image/png", "image/webp"};
  auto semi = dataUrl.find(';');
  // Skips the five characters of "data:" without checking them, so callers must pass a data URL.
  // In "data:image/png;base64," the semicolon is at 14, and the nine characters from 5 give
  // image/png. Without a semicolon the type stays empty and fails the list check, so compare() is
  // not reached with npos.
  std::string mime = semi == std::string::npos ? std::string{} : dataUrl.substr(5, semi - 5);
  if (std::find(std::begin(kTypes), std::end(kTypes), mime) == std::end(kTypes) ||
      dataUrl.compare(semi, 8, ";base64,") != 0)
    refuse(400, "Invalid request: the image must be a JPEG, PNG or WebP data URL.");
  std::string_view encoded(dataUrl);
  encoded.remove_prefix(semi + 8);
  // Estimates the size before decoding, at 3 bytes per 4 characters, with 3 spare for padding. For
  // a cap of 10, 16 characters give 12 and pass, while 20 give 15 and are refused; the exact check
  // follows decoding.
  if (encoded.size() / 4 * 3 > maxBytes + 3) refuse(413, "The screenshot is too large.");
  auto bytes = store::unbase64(encoded);
  if (!bytes || bytes->empty()) refuse(400, "Invalid request: the image is not valid Base64.");
  if (bytes->size() > maxBytes) refuse(413, "The screenshot is too large.");
  return store::Image{mime, std::move(*bytes)};
}

}  // namespace hinto::features
