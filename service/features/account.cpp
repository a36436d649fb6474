// Sign-up, sign-in, the current user and every account setting: display name, password,
// deletion, privacy, persona and game profiles.
#include <sodium.h>

#include "engines/choices.hpp"
#include "features/routes.hpp"
#include "features/signin.hpp"
#include "features/social.hpp"

namespace hinto::features {

namespace {

// Serves the account requests: addAccountRoutes binds a handler to each method and path and runs
// it inside guarded. Handlers check their input and leave through refuse when it is bad; those for
// a signed-in user begin with requireUser. Hashing and verifying run through signIn.runHash, and
// when it declines, the reply is busyReply. Login, password change and account deletion share
// checkPassword and so the same guessing limits. Changes are written to the store before open
// connections or friends are told.
std::string normalEmail(const std::string& raw) {
  std::string e = lower(trim(raw));
  auto at = e.find('@');
  // The index of the @ equals the length of the part before it, so these bounds allow 1 to 64
  // bytes there; a second @ is refused.
  bool ok = !e.empty() && e.size() <= 254 && at != std::string::npos && at > 0 && at <= 64 &&
            e.find('@', at + 1) == std::string::npos;
  if (ok) {
    std::string domain = e.substr(at + 1);
    auto dot = domain.find('.');
    // The domain needs a dot inside it: "b.c" passes, while ".org", "b." and "b..c" fail. An empty
    // domain fails the first test, before back() could read from it.
    ok = dot != std::string::npos && dot > 0 && domain.back() != '.' && domain.find("..") == std::string::npos;
  }
  for (unsigned char c : e)
    if (c <= ' ' || c == 0x7f || c == ',' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')') ok = false;
  if (!ok) refuse(400, "Please enter a valid email address.");
  return e;
}

// The minimum counts characters, so eight two-byte letters are enough; the maximum counts bytes,
// which bounds the input to the hash.
void checkNewPassword(const std::string& pw) {
  if (utf8Length(pw) < 8) refuse(400, "Password must be at least 8 characters.");
  if (pw.size() > kMaxPasswordBytes) refuse(400, "Password must be at most 1024 characters.");
}

// Returns the trimmed name, and callers must store that instead of the raw text. The length is
// counted after trimming, so spaces cannot make up the two characters.
std::string checkDisplayName(const std::string& raw) {
  std::string name = trim(raw);
  auto n = utf8Length(name);
  if (n < 2 || n > 32) refuse(400, "Display name must be 2 to 32 characters.");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) refuse(400, "Display name must not contain control characters.");
  return name;
}

// Draws six of 32 characters, about 1.07 billion codes. The alphabet omits I, O, 0 and 1, which
// are easily confused. Nothing here checks whether a code is taken; signup finds that out when it
// creates the user.
std::string newFriendCode() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code = "HINTO-";
  // sizeof counts the terminating zero as well, hence the minus one: 33 - 1 = 32 possible picks.
  for (int i = 0; i < 6; ++i) code.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
  return code;
}

http::Reply signup(Services& s, http::Request& req) {
  auto body = objectBody(req);
  std::string email = normalEmail(needString(body, "email"));
  std::string password = needString(body, "password");
  checkNewPassword(password);
  std::string displayName = checkDisplayName(needString(body, "displayName"));
  // An early answer that saves the costly hash. It is not final, because another request can take
  // the address while this one is hashing.
  if (s.store.userByEmail(email)) refuse(409, "This email is already registered.");
  std::string hash;
  if (!s.signIn.runHash([&] { hash = hashPassword(s.config, password); })) return busyReply();
  store::User u;
  u.id = uuid4();
  u.email = email;
  u.displayName = displayName;
  u.createdAt = nowMs();
  // The password is hashed once and only the friend code is drawn again. Attempts run from 0 to 9,
  // so the tenth failure ends the loop.
  for (int attempt = 0;; ++attempt) {
    u.friendCode = newFriendCode();
    if (s.store.createUser(u, hash)) break;
    // Either the e-mail was taken meanwhile or the friend code collided.
    if (s.store.userByEmail(email) || attempt > 8) refuse(409, "This email is already registered.");
  }
  std::string token = issueSession(s.store, u.id);
  return jsonReply(200, json{{"token", token}, {"user", userJson(s, u)}});
}

// The wait in seconds is given twice, in the JSON for the app and in the standard Retry-After
// header.
http::Reply tooManyTries(int seconds) {
  auto r = jsonReply(429, json{{"error", "Too many sign-in attempts. Please wait a moment and try again."},
                               {"retryAfter", seconds}});
  r.headers.emplace_back("Retry-After", std::to_string(seconds));
  return r;
}

// Checks a password under the guessing limits: nullopt when it was right, else the reply to give.
std::optional<http::Reply> checkPassword(Services& s, const http::Request& req, const std::string& account,
                                         const std::optional<std::string>& hash, const std::string& password,
                                         int wrongStatus, const char* wrongText) {
  // Tested before the hash, so a blocked caller costs no hashing work.
  if (auto wait = s.signIn.blocked(account, req.peer)) return tooManyTries(*wait);
  // An unknown account costs the same hash as a known one, so timing does not tell them apart.
  bool right = false;
  // When the hash could not run, the reply is "busy" and the try counts neither as a success nor
  // as a failure.
  if (!s.signIn.runHash([&] { right = verifyPassword(hash ? *hash : dummyPasswordHash(s.config), password); }))
    return busyReply();
  // The stored hash must exist too, so a match with the dummy hash never signs anyone in.
  bool ok = right && hash;
  if (ok) {
    s.signIn.succeeded(account);
    return std::nullopt;
  }
  s.signIn.failed(account, req.peer);
  return jsonReply(wrongStatus, json{{"error", wrongText}});
}

http::Reply login(Services& s, http::Request& req) {
  auto body = objectBody(req);
  // Folded like the address at sign-up but not validated: a malformed one finds no account and
  // gets the same reply as a wrong password.
  std::string email = lower(trim(needString(body, "email")));
  std::string password = needString(body, "password");
  auto found = s.store.userByEmail(email);
  auto hash = found ? std::optional<std::string>(found->second) : std::nullopt;
  if (auto refused = checkPassword(s, req, email, hash, password, 401, "Wrong email or password.")) return *refused;
  // found is set here: checkPassword returns nullopt only when a hash was given, and the hash
  // comes from found.
  std::string token = issueSession(s.store, found->first.id);
  return jsonReply(200, json{{"token", token}, {"user", userJson(s, found->first)}});
}

http::Reply me(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  return jsonReply(200, json{{"user", userJson(s, u)}, {"usage", usageJson(s, u.id)}});
}

http::Reply displayName(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string name = checkDisplayName(needString(body, "displayName"));
  s.store.setDisplayName(u.id, name);
  // The local copy is updated as well, so the reply shows the new name without another read from
  // the store.
  u.displayName = name;
  return jsonReply(200, json{{"ok", true}, {"user", userJson(s, u)}});
}

http::Reply changePassword(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string current = needString(body, "currentPassword");
  std::string next = needString(body, "newPassword");
  // Failures count against the account's e-mail, the same key that login uses, so wrong guesses in
  // both places add up.
  if (auto refused = checkPassword(s, req, u.email, s.store.passwordHash(u.id), current, 400,
                                   "Current password is incorrect."))
    return *refused;
  // The new password is judged only after the current one proved right.
  checkNewPassword(next);
  std::string hash;
  if (!s.signIn.runHash([&] { hash = hashPassword(s.config, next); })) return busyReply();
  s.store.setPasswordHash(u.id, hash);
  // Whoever knew the old password is signed out everywhere else, sockets included.
  std::string session = hashToken(bearerToken(req));
  // The stored sessions go before the sockets are closed, so a disconnected client cannot come
  // back with its old token. The session making this request is kept.
  s.store.removeOtherSessions(u.id, session);
  s.fanout.closeSession(u.id, session, true);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply logout(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // The store knows sessions by the token's hash, so the bearer token is hashed before it can name
  // one.
  std::string session = hashToken(bearerToken(req));
  s.store.removeSession(session);
  s.fanout.closeSession(u.id, session, false);
  return jsonReply(200, json{{"ok", true}});
}

http::Reply deleteAccount(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string password = needString(body, "password");
  if (auto refused = checkPassword(s, req, u.email, s.store.passwordHash(u.id), password, 400, "Wrong password."))
    return *refused;
  // Read before the account is deleted, because the list is needed afterwards to tell the friends.
  auto friends = s.social.store.friendIds(u.id);
  s.store.deleteUser(u.id);
  s.fanout.closeUser(u.id);
  // Sent directly to the saved list, as the user's own record is gone by now. It makes friends see
  // the account as offline and in no game.
  s.social.publish(friends, json{{"type", "presence"}, {"userId", u.id}, {"online", false}, {"game", nullptr}});
  return jsonReply(200, json{{"ok", true}});
}

http::Reply privacy(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  auto hidePresence = optBool(body, "hidePresence");
  auto hideGame = optBool(body, "hideGame");
  // Either switch may be sent alone. A missing one stays an empty optional, which is different
  // from false, and is not changed in the reply's copy of the user.
  if (!hidePresence && !hideGame) refuse(400, "Invalid request: send hidePresence or hideGame.");
  s.store.setPrivacy(u.id, hidePresence, hideGame);
  if (hidePresence) u.hidePresence = *hidePresence;
  if (hideGame) u.hideGame = *hideGame;
  s.social.announcePresence(u.id);  // friends see the new switches at once
  return jsonReply(200, json{{"ok", true}, {"user", userJson(s, u)}});
}

http::Reply persona(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string id = needString(body, "persona");
  // A missing prompt counts as empty and is passed on that way, so choosing a persona without
  // sending a prompt does not keep the earlier text.
  std::string prompt = optString(body, "customPersonaPrompt").value_or("");
  if (!engines::findPersona(id)) refuse(400, "Unknown persona.");
  if (utf8Length(prompt) > 500) refuse(400, "The custom prompt must be at most 500 characters.");
  // Only the persona "custom" needs a prompt, and one made of spaces does not count.
  if (id == "custom" && trim(prompt).empty()) refuse(400, "Write a custom prompt first.");
  s.store.setPersona(u.id, id, prompt);
  u.persona = id;
  u.customPersonaPrompt = prompt;
  return jsonReply(200, json{{"ok", true}, {"user", userJson(s, u)}});
}

// name is the key in the request, max the limit in characters, and label the field's name at the
// start of the error message.
struct FieldLimit {
  const char* name;
  std::size_t max;
  const char* label;
};
// A new entry also needs its own branch in saveProfile, because a name not matched there is
// written to notes.
const FieldLimit kProfileFields[] = {{"className", 200, "Class / Build"},
                                     {"level", 30, "Level"},
                                     {"party", 300, "Party"},
                                     {"difficulty", 50, "Difficulty"},
                                     {"notes", 1000, "Notes"}};

http::Reply saveProfile(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  store::Profile p;
  p.game = trim(needString(body, "game"));
  if (p.game.empty() || utf8Length(p.game) > 200) refuse(400, "Pick a game for the profile.");
  for (const auto& f : kProfileFields) {
    // An absent field becomes an empty string, so the profile is built from this request alone and
    // not merged with a saved one.
    std::string v = optString(body, f.name).value_or("");
    if (utf8Length(v) > f.max)
      refuse(400, std::string(f.label) + " must be at most " + std::to_string(f.max) + " characters.");
    std::string* target = std::string_view(f.name) == "className"    ? &p.className
                          : std::string_view(f.name) == "level"      ? &p.level
                          : std::string_view(f.name) == "party"      ? &p.party
                          : std::string_view(f.name) == "difficulty" ? &p.difficulty
                                                                      : &p.notes;
    *target = v;
  }
  // False means that the configured number of profiles would be exceeded.
  if (!s.store.saveProfile(u.id, p, s.config.maxProfiles)) refuse(400, "Too many game profiles.");
  // Replies with the user's whole list, read again after the save, so the client can replace its
  // own copy.
  return jsonReply(200, json{{"playthroughProfiles", profilesJson(s.store.profiles(u.id))}});
}

http::Reply deleteProfile(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  // The game comes from the query string here, not from a JSON body as in saveProfile.
  std::string game = req.queryValue("game");
  if (trim(game).empty()) refuse(400, "Invalid request: game is missing.");
  s.store.deleteProfile(u.id, game);
  return jsonReply(200, json{{"playthroughProfiles", profilesJson(s.store.profiles(u.id))}});
}

}  // namespace

void addAccountRoutes(http::Router& r, Services& s) {
  // Wraps a plain handler function for the router. The lambdas hold s by reference, so the
  // Services object must outlive the router; fn is copied. guarded surrounds the call, so checks
  // that fail inside a handler still end in a reply.
  auto bind = [&s](http::Reply (*fn)(Services&, http::Request&)) {
    return [&s, fn](http::Request& req) { return guarded([&] { return fn(s, req); }); };
  };
  r.add("POST", "/auth/signup", bind(signup));
  r.add("POST", "/auth/login", bind(login));
  r.add("GET", "/me", bind(me));
  r.add("POST", "/me/display-name", bind(displayName));
  r.add("POST", "/auth/change-password", bind(changePassword));
  r.add("POST", "/auth/logout", bind(logout));
  r.add("DELETE", "/me/account", bind(deleteAccount));
  r.add("POST", "/me/privacy", bind(privacy));
  r.add("POST", "/me/persona", bind(persona));
  r.add("POST", "/me/profile", bind(saveProfile));
  r.add("DELETE", "/me/profile", bind(deleteProfile));
}

}  // namespace hinto::features
