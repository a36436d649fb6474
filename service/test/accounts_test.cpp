// Accounts against the real service: sign-up and sign-in rules, /me, every account setting,
// profiles, deletion of everything, and isolation between two players.
#include <gtest/gtest.h>

#include "store/db.hpp"
#include "support.hpp"

using hinto::test::json;
namespace store = hinto::store;
using hinto::test::Service;

namespace {

// Holds a refusal to its status and to a JSON object whose "error" is a non-empty string. The
// ASSERT lines end only this helper, not the calling test, so a bad body stops the lookups below
// it while the test goes on to its next call. The status is checked first and without ending the
// helper, so a wrong status and a wrong body are both reported.
void expectRefused(const hinto::test::Response& r, long status) {
  EXPECT_EQ(r.status, status) << r.body;
  ASSERT_TRUE(r.data.is_object()) << r.body;
  ASSERT_TRUE(r.data["error"].is_string()) << r.body;
  EXPECT_FALSE(r.data["error"].get<std::string>().empty());
}

// Builds the smallest chat request these tests need. The innermost pairs become one message object
// and the extra brace level around them makes "messages" a list with that single entry.
json chatBody(const std::string& q, const std::string& game = "Elden Ring") {
  return json{{"messages", {{{"role", "user"}, {"content", q}}}}, {"spoilerLevel", "hint"}, {"gameContext", game}, {"lang", "en"}};
}

}  // namespace

// Follows one account from sign-up through /me to a second sign-in, then tries the ways in that
// must fail. The token and user from the sign-up answer are the reference for everything after
// them.
TEST(Accounts, SignUpSignInAndMe) {
  Service s;
  auto up = s.call("POST", "/auth/signup", json{{"email", " Ann@Example.COM "}, {"password", "12345678"}, {"displayName", "  Ann  "}});
  ASSERT_EQ(up.status, 200) << up.body;
  std::string token = up.data["token"];
  auto user = up.data["user"];
  for (const char* k : {"id", "email", "displayName", "friendCode", "persona", "customPersonaPrompt"})
    EXPECT_TRUE(user[k].is_string()) << k;
  EXPECT_EQ(user["email"], "ann@example.com");
  EXPECT_EQ(user["displayName"], "Ann");
  EXPECT_EQ(user["persona"], "default");
  EXPECT_TRUE(user["playthroughProfiles"].is_array());
  EXPECT_EQ(user["hidePresence"], false);
  EXPECT_EQ(user["hideGame"], false);
  EXPECT_TRUE(user["voiceUsage"]["used"].is_number() && user["voiceUsage"]["limit"].is_number());
  EXPECT_EQ(user["voiceUsage"]["blocked"], false);
  std::string code = user["friendCode"];
  // "HINTO-" takes 6 of the 12 characters, which leaves 6 for the code itself. Searching with
  // rfind from position 0 can only match at the very start, so a result of 0 is a prefix test.
  EXPECT_EQ(code.size(), 12u);
  EXPECT_EQ(code.rfind("HINTO-", 0), 0u);

  auto me = s.call("GET", "/me", std::nullopt, token);
  ASSERT_EQ(me.status, 200);
  // Compares the whole object, so /me and sign-up have to describe the user identically, down to
  // the voice usage and the empty profile list.
  EXPECT_EQ(me.data["user"], user);
  // The service was started without flags, so this pins the default allowance of 50, untouched
  // because nothing has been asked yet. The outer parentheses keep the macro from splitting the
  // braces at their commas.
  EXPECT_EQ(me.data["usage"], (json{{"limit", 50}, {"remaining", 50}}));

  // The address is typed in another case and must still find the same account. Each sign-in gets a
  // token of its own, hence the inequality, while the user id stays the same.
  auto in = s.call("POST", "/auth/login", json{{"email", "ANN@example.com"}, {"password", "12345678"}});
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_NE(in.data["token"], token);
  EXPECT_EQ(in.data["user"]["id"], user["id"]);

  // A wrong password and an unknown address (next line) must give the same status, so the status
  // does not tell whether an account exists.
  expectRefused(s.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "12345679"}}), 401);
  expectRefused(s.call("POST", "/auth/login", json{{"email", "bob@example.com"}, {"password", "12345678"}}), 401);
  expectRefused(s.call("GET", "/me"), 401);
  expectRefused(s.call("GET", "/me", std::nullopt, "not-a-token"), 401);
  // Differs from the first sign-up only in case, so the conflict shows that uniqueness is judged
  // on the normalised address.
  expectRefused(s.call("POST", "/auth/signup", json{{"email", "ann@EXAMPLE.com"}, {"password", "abcdefgh"}, {"displayName", "Ann2"}}), 409);
}

// Sends one broken sign-up after another to the same service and expects 400 for each. All the
// well-formed addresses are the same one, which the successful sign-up at the end relies on.
TEST(Accounts, SignUpRejectsBadInput) {
  Service s;
  struct Case {
    const char* what;
    // Kept as text rather than json because some cases are not valid JSON at all. The name " A "
    // is three characters long but only one after trimming, which is why it counts as too short.
    std::string body;
  } cases[] = {
      {"bad e-mail", R"({"email":"ann.example.com","password":"12345678","displayName":"Ann"})"},
      {"e-mail without domain dot", R"({"email":"ann@example","password":"12345678","displayName":"Ann"})"},
      {"7-character password", R"({"email":"ann@example.com","password":"1234567","displayName":"Ann"})"},
      {"1-character name", R"({"email":"ann@example.com","password":"12345678","displayName":" A "})"},
      {"33-character name", R"({"email":"ann@example.com","password":"12345678","displayName":"abcdefghijabcdefghijabcdefghijabc"})"},
      {"missing name", R"({"email":"ann@example.com","password":"12345678"})"},
      {"number as password", R"({"email":"ann@example.com","password":12345678,"displayName":"Ann"})"},
      {"not JSON", "email=ann"},
      {"array body", R"([1,2])"},
      {"empty body", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes through raw with an explicit Content-Type, so a refusal cannot be put down to a missing
    // header.
    expectRefused(s.raw("POST", "/auth/signup", c.body, {{"Content-Type", "application/json"}}), 400);
  }
  // 32 characters (multi-byte ones count once) is still fine.
  auto ok = s.call("POST", "/auth/signup", json{{"email", "ann@example.com"}, {"password", "12345678"}, {"displayName", "ÄÖÜäöüßéèêabcdefghijabcdefghijab"}});
  // Ten of the 32 characters take two bytes, 42 bytes in all, so a limit counted in bytes would
  // refuse this name. The address was used in the refused cases too, so a 200 instead of a 409
  // also shows that none of them left an account behind.
  EXPECT_EQ(ok.status, 200) << ok.body;
}

// Changes each setting, mixes in requests that must be refused, and reads the record back through
// /me. Reading after the refusals shows both that the good change was kept and that the bad ones
// altered nothing.
TEST(Accounts, SettingsChangeTheRecord) {
  Service s;
  std::string t = s.signup("ann@example.com", "first-password");

  auto dn = s.call("POST", "/me/display-name", json{{"displayName", "  Annie  "}}, t);
  ASSERT_EQ(dn.status, 200) << dn.body;
  // Two characters as sent but one after trimming, so it falls under the same minimum as at
  // sign-up.
  expectRefused(s.call("POST", "/me/display-name", json{{"displayName", "A "}}, t), 400);
  expectRefused(s.call("POST", "/me/display-name", json{{"displayName", 5}}, t), 400);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["user"]["displayName"], "Annie");

  // The caller holds a valid session here, so a wrong current password is bad input (400) and not
  // a failed sign-in (401).
  expectRefused(s.call("POST", "/auth/change-password", json{{"currentPassword", "wrong-password"}, {"newPassword", "second-password"}}, t), 400);
  expectRefused(s.call("POST", "/auth/change-password", json{{"currentPassword", "first-password"}, {"newPassword", "short"}}, t), 400);
  ASSERT_EQ(s.call("POST", "/auth/change-password", json{{"currentPassword", "first-password"}, {"newPassword", "second-password"}}, t).status, 200);
  // Signing in with both passwords proves the change really replaced the stored one: the old must
  // fail and the new must work.
  EXPECT_EQ(s.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "first-password"}}).status, 401);
  EXPECT_EQ(s.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "second-password"}}).status, 200);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).status, 200) << "the session that changed the password stays valid";

  // Each call sends just one of the two flags. Presence goes on and off again while hideGame is
  // set in between, so the final read of false and true shows that a flag left out of a request
  // keeps its value.
  ASSERT_EQ(s.call("POST", "/me/privacy", json{{"hidePresence", true}}, t).status, 200);
  ASSERT_EQ(s.call("POST", "/me/privacy", json{{"hideGame", true}}, t).status, 200);
  ASSERT_EQ(s.call("POST", "/me/privacy", json{{"hidePresence", false}}, t).status, 200);
  // With neither flag there is nothing to change, and that is refused rather than accepted as an
  // empty update.
  expectRefused(s.call("POST", "/me/privacy", json::object(), t), 400);
  expectRefused(s.call("POST", "/me/privacy", json{{"hideGame", "yes"}}, t), 400);
  auto me = s.call("GET", "/me", std::nullopt, t).data["user"];
  EXPECT_EQ(me["hidePresence"], false);
  EXPECT_EQ(me["hideGame"], true);

  ASSERT_EQ(s.call("POST", "/me/persona", json{{"persona", "lore"}, {"customPersonaPrompt", ""}}, t).status, 200);
  expectRefused(s.call("POST", "/me/persona", json{{"persona", "pirate"}}, t), 400);
  // 501 characters is one over the limit. The prompt built next has 501 bytes as well but only 500
  // characters, so the pair pins that characters are counted.
  expectRefused(s.call("POST", "/me/persona", json{{"persona", "custom"}, {"customPersonaPrompt", std::string(501, 'x')}}, t), 400);
  std::string prompt(499, 'x');
  prompt += "é";  // 500 characters, 501 bytes
  ASSERT_EQ(s.call("POST", "/me/persona", json{{"persona", "custom"}, {"customPersonaPrompt", prompt}}, t).status, 200);
  // Read again because me is a copy taken before the persona calls.
  me = s.call("GET", "/me", std::nullopt, t).data["user"];
  EXPECT_EQ(me["persona"], "custom");
  EXPECT_EQ(me["customPersonaPrompt"], prompt);
}

// Covers the list of profiles, one for each game: adding, updating in place, length limits and
// removal. The bg3 and er objects double as request bodies and as the expected stored records.
TEST(Accounts, GameProfiles) {
  Service s;
  std::string t = s.signup("ann@example.com");
  json bg3{{"game", "Baldur's Gate 3"}, {"className", "Bard"}, {"level", "5"}, {"party", "Gale"}, {"difficulty", "Balanced"}, {"notes", ""}};
  // The notes are exactly 1000 characters, the longest accepted; the limits table below tries
  // 1001.
  json er{{"game", "Elden Ring"}, {"className", ""}, {"level", "80"}, {"party", ""}, {"difficulty", ""}, {"notes", std::string(1000, 'n')}};
  ASSERT_EQ(s.call("POST", "/me/profile", bg3, t).status, 200);
  auto r = s.call("POST", "/me/profile", er, t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["playthroughProfiles"], json::array({bg3, er}));

  // Same game, new level: the entry must be replaced where it stands. Appending the new version
  // would give er before bg3, or three entries.
  bg3["level"] = "6";
  r = s.call("POST", "/me/profile", bg3, t);
  EXPECT_EQ(r.data["playthroughProfiles"], json::array({bg3, er})) << "an update keeps the order";

  struct Limit {
    const char* field;
    std::size_t max;
  } limits[] = {{"className", 200}, {"level", 30}, {"party", 300}, {"difficulty", 50}, {"notes", 1000}};
  for (auto& l : limits) {
    SCOPED_TRACE(l.field);
    // Starts from a fresh copy of the accepted er, so the single field made one character too
    // long, such as a className of 201, is the only possible reason for the refusal.
    json p = er;
    p[l.field] = std::string(l.max + 1, 'x');
    expectRefused(s.call("POST", "/me/profile", p, t), 400);
  }
  // The game is the key a profile is stored under, so a body without it cannot be saved.
  expectRefused(s.call("POST", "/me/profile", json{{"level", "3"}}, t), 400);

  // The query is percent-encoded: %27 is the apostrophe and %20 the space, so the name has to be
  // decoded before it can match "Baldur's Gate 3".
  r = s.call("DELETE", "/me/profile?game=Baldur%27s%20Gate%203", std::nullopt, t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["playthroughProfiles"], json::array({er}));
  expectRefused(s.call("DELETE", "/me/profile", std::nullopt, t), 400);
  // Also shows that neither the oversized profiles nor the DELETE without a game touched the
  // stored er.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["user"]["playthroughProfiles"], json::array({er}));
}

// Fills the account with data, deletes it, and then looks into the database itself, because the
// routes alone could not show rows left behind.
TEST(Accounts, DeletionRemovesEverything) {
  Service s;
  std::string t = s.signup("ann@example.com", "my-password");
  std::string id = s.call("GET", "/me", std::nullopt, t).data["user"]["id"];
  // This call and the two after it give the later row counts something to find: a conversation
  // with its messages, a profile and a game request. Without them the zeros would prove little.
  ASSERT_EQ(s.call("POST", "/chat", chatBody("Where is the first boss?"), t).status, 200);
  ASSERT_EQ(s.call("POST", "/me/profile", json{{"game", "Elden Ring"}, {"level", "3"}}, t).status, 200);
  ASSERT_EQ(s.call("POST", "/game-request", json{{"name", "Some Game"}, {"lang", "en"}}, t).status, 200);

  expectRefused(s.call("DELETE", "/me/account", json{{"password", "not-my-password"}}, t), 400);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).status, 200) << "a wrong password leaves the account alone";
  ASSERT_EQ(s.call("DELETE", "/me/account", json{{"password", "my-password"}}, t).status, 200);
  // The session ends together with the account: the same token worked two calls earlier and is now
  // refused.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).status, 401);
  EXPECT_EQ(s.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "my-password"}}).status, 401);
  // The service has to end before its database is opened here, so the counts see its final state
  // and no second process is using the file. Exit status 0 also pins an orderly shutdown.
  EXPECT_EQ(s.terminate(), 0);

  store::Db db(s.database());
  for (const char* table : {"users", "sessions", "profiles", "usage", "game_requests", "conversations", "messages"}) {
    // A table name cannot be a bound parameter in SQL, so it is joined into the text; the names
    // come only from the fixed list above.
    auto st = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    ASSERT_TRUE(st.step());
    // The count has no filter by user. That works because ann was the only player to sign up on
    // this service, so a single remaining row has to be hers.
    EXPECT_EQ(st.int64(0), 0) << table << " still holds rows of user " << id;
  }
}

// Bob tries to read, rename, delete, continue, list and search Ann's conversation; then her data
// is checked to be as she left it.
TEST(Accounts, PlayersCannotReachEachOther) {
  Service s;
  std::string a = s.signup("ann@example.com");
  std::string b = s.signup("bob@example.com");
  auto chat = s.call("POST", "/chat", chatBody("Ann's secret question"), a);
  ASSERT_EQ(chat.status, 200);
  // The stream's first event carries the id of the conversation the question started. at(0) throws
  // on an empty stream instead of reading past the end.
  std::string id = hinto::test::events(chat.body).at(0)["conversationId"];

  // The answer is 404 and not a "forbidden", so Bob cannot tell Ann's conversation from one that
  // does not exist.
  EXPECT_EQ(s.call("GET", "/conversations/" + id, std::nullopt, b).status, 404);
  EXPECT_EQ(s.call("PATCH", "/conversations/" + id, json{{"title", "mine now"}}, b).status, 404);
  EXPECT_EQ(s.call("DELETE", "/conversations/" + id, std::nullopt, b).status, 404);
  json follow = chatBody("follow-up from Bob");
  follow["conversationId"] = id;
  EXPECT_EQ(s.call("POST", "/chat", follow, b).status, 404);
  EXPECT_EQ(s.call("GET", "/conversations", std::nullopt, b).data["conversations"], json::array());
  EXPECT_EQ(s.call("GET", "/conversations/latest", std::nullopt, b).data["conversation"], nullptr);
  // The word "secret" is in Ann's question, so a search that ignored the owner would find it.
  EXPECT_EQ(s.call("GET", "/conversations?q=secret", std::nullopt, b).data["conversations"], json::array());

  auto mine = s.call("GET", "/conversations/" + id, std::nullopt, a);
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(mine.data["conversation"]["title"], "Ann's secret question");
  // Her question and its answer. A third message would mean that Bob's follow-up was stored
  // despite its 404.
  EXPECT_EQ(mine.data["messages"].size(), 2u);

  // Bob's profile and deletion touch only Bob.
  ASSERT_EQ(s.call("POST", "/me/profile", json{{"game", "Elden Ring"}, {"level", "99"}}, b).status, 200);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, a).data["user"]["playthroughProfiles"], json::array());
  // signup was called without a password for Bob, so this has to be the one the helper fills in by
  // default.
  ASSERT_EQ(s.call("DELETE", "/me/account", json{{"password", "correct horse"}}, b).status, 200);
  EXPECT_EQ(s.call("GET", "/conversations/" + id, std::nullopt, a).status, 200);
}
