// Session tokens: issuing, hashing, reading the bearer token and the signed-in user.
#include "features/common.hpp"

#include <sodium.h>

namespace hinto::features {

std::string hashToken(const std::string& token) {
  unsigned char h[32];
  // The hash uses no key, so a token gives the same value each time, which looking it up requires.
  // The 32 bytes become 64 digits plus a terminator.
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

// The store receives only the hash, so the plain token cannot be read back later.
std::string issueSession(store::Store& st, const std::string& userId) {
  std::string token = randomHex(32);
  st.addSession(hashToken(token), userId, nowMs());
  return token;
}

namespace {
// Issued tokens have 64 characters; far longer ones are turned away before any hashing or lookup.
bool plausibleToken(const std::string& token) { return !token.empty() && token.size() <= 256; }

// Widened before multiplying, because 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
std::int64_t idleMs(const Config& cfg) { return std::int64_t(cfg.sessionIdleDays) * 24 * 3600 * 1000; }
}  // namespace

// An empty string means that no user is signed in.
std::string userIdForToken(store::Store& st, const Config& cfg, const std::string& token) {
  if (!plausibleToken(token)) return {};
  return st.userForSession(hashToken(token), nowMs(), idleMs(cfg)).value_or("");
}

// Expects the token's hash, not the token, and requires that the session still belongs to this
// user.
bool sessionLive(store::Store& st, const Config& cfg, const std::string& userId, const std::string& tokenHash) {
  return !userId.empty() && st.userForSession(tokenHash, nowMs(), idleMs(cfg)) == userId;
}

std::string bearerToken(const http::Request& req) {
  std::string auth = req.header("authorization");
  // The scheme matches in any letter case, and a header without a token gives an empty string.
  if (auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer ") return trim(auth.substr(7));
  return {};
}

store::User requireUser(Services& s, const http::Request& req) {
  std::string token = bearerToken(req);
  std::optional<store::User> u;
  if (plausibleToken(token)) u = s.store.sessionUser(hashToken(token), nowMs(), idleMs(s.config));
  // Missing, overlong and unknown tokens all get the same 401.
  if (!u) refuse(401, "Session expired, please sign in again.");
  return *u;
}

}  // namespace hinto::features
