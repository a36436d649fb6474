// The service's answers against the table the client's types come from: every route it lists,
// called on the real service, answers the shape the table gives (and refusals the refusal's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "contract.hpp"
#include "social_support.hpp"
#include "support.hpp"

using hinto::test::json;
using hinto::test::Response;
using hinto::test::Service;

namespace {

// One second of silence as 16 kHz mono 16-bit WAV.
std::string silentWav() {
  // The header is put together by hand; put writes the low byte first, as WAV requires, so 16000
  // in four bytes becomes 80 3E 00 00.
  std::string h = "RIFF";
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // 16000 samples of 2 bytes each make one second.
  const std::uint32_t data = 32000;
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
  // count, plus the samples.
  put(36 + data, 4);
  h += "WAVEfmt ";
  // Format chunk: size, PCM, channels, rate, bytes a second, block size, bits.
  const std::pair<std::uint32_t, int> fmt[] = {{16, 4}, {1, 2}, {1, 2}, {16000, 4}, {32000, 4}, {2, 2}, {16, 2}};
  for (auto [v, n] : fmt) put(v, n);
  h += "data";
  put(data, 4);
  return h + std::string(data, '\0');
}

}  // namespace

// Tests the checker itself, without a service. The big test below is only worth something if the
// checker notices a missing, extra or mistyped member, so each kind is tried here with its exact
// message.
TEST(Answers, TheCheckerFindsWhatDrifted) {
  using hinto::test::answerProblem;
  // A complete user that fits the contract; the cases below spoil one thing at a time.
  const json user = {{"id", "u"}, {"email", "e"}, {"displayName", "d"}, {"friendCode", "c"}, {"persona", "p"},
                     {"customPersonaPrompt", ""}, {"playthroughProfiles", json::array()}, {"hidePresence", false},
                     {"hideGame", false}, {"voiceUsage", {{"used", 0}, {"limit", 1}, {"blocked", false}}}};
  // Null in both places has to be accepted, since it stands for an account without a daily limit.
  // The second case uses numbers for the same members.
  const json usage = {{"limit", nullptr}, {"remaining", nullptr}};
  // Works on its own copy, so user stays complete for the other cases.
  auto without = [](json j, const char* member) {
    j.erase(member);
    return j;
  };
  // Each entry is a route, an answer and the expected problem, where "" means the answer fits. The
  // messages pin the path as well: a bad entry in a map is named by its key (counts.b) and one in
  // a list by its index (appids[1]). The empty /extract-hud answer passes because its members are
  // optional, and the unnamed "extra" of a game passes while "quota" in /me does not.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"GET /me", {{"user", user}, {"usage", usage}}, ""},
      {"GET /me", {{"user", user}, {"usage", {{"limit", 3}, {"remaining", 1}}}}, ""},
      {"GET /me", {{"user", without(user, "friendCode")}, {"usage", usage}}, "GET /me.user: no member friendCode"},
      {"GET /me", {{"user", user}, {"usage", usage}, {"quota", 1}}, "GET /me: member quota is not in the contract"},
      {"GET /me", {{"user", user}, {"usage", {{"limit", "3"}, {"remaining", 1}}}}, "GET /me.usage.limit: not a number: \"3\""},
      {"GET /dm/unread", {{"counts", {{"a", 1}, {"b", "2"}}}}, "GET /dm/unread.counts.b: not a number: \"2\""},
      {"GET /steam/owned", {{"appids", {620, nullptr}}}, "GET /steam/owned.appids[1]: not a number: null"},
      {"POST /extract-hud", json::object(), ""},
      {"GET /games", {{"games", {{{"name", "n"}, {"slug", "s"}, {"exe", "e"}, {"extra", {1}}}}}}, ""},
      {"GET /nowhere", json::object(), "the contract lists no route GET /nowhere"},
  };
  for (const auto& [route, answer, problem] : cases) EXPECT_EQ(answerProblem(route, answer), problem) << answer.dump();
  // Events are looked up by their type first, so a wrong member and an unknown type are different
  // problems.
  EXPECT_EQ(hinto::test::eventProblem("POST /chat", {{"type", "delta"}, {"text", "a"}}), "");
  EXPECT_EQ(hinto::test::eventProblem("POST /chat", {{"type", "delta"}, {"piece", "a"}}), "POST /chat delta: no member text");
  EXPECT_EQ(hinto::test::eventProblem("POST /chat", {{"type", "done"}}), "POST /chat: event type done is not in the contract");
  // "retryAfter" and "language" may accompany an error, but "error" itself has to be there.
  EXPECT_EQ(hinto::test::refusalProblem({{"error", "x"}, {"retryAfter", 3}, {"language", "de"}}), "");
  EXPECT_EQ(hinto::test::refusalProblem({{"message", "x"}}), "refusal: no member error");
}

// Plays through a whole session of three players and checks each answer on the way. The steps
// build on each other: a friendship comes before the messages, a group before its members and
// pins, and the block comes last. The set of routes checked is compared with the contract at the
// end, so a route added to the contract fails here until it is called.
TEST(Answers, EveryRouteTheClientReadsAnswersItsShape) {
  const std::string steamKey = "CONTRACT-KEY";
  // Answers only a request for the right path that carries the key; anything else gets a 404. Two
  // owned games further down therefore show that the service passed its configured key on.
  hinto::test::FakeProvider steam([&](const hinto::test::FakeProvider::Seen& req) -> std::pair<int, std::string> {
    if (req.requestLine.find("/IPlayerService/GetOwnedGames/v1/") != std::string::npos &&
        req.requestLine.find("key=" + steamKey) != std::string::npos)
      return {200, R"({"response":{"game_count":2,"games":[{"appid":620},{"appid":1245620}]}})"};
    return {404, "{}"};
  });
  hinto::test::FakeProvider stt([](const hinto::test::FakeProvider::Seen&) -> std::pair<int, std::string> {
    return {200, R"({"text":"where is the key"})"};
  });
  // Declared before the service, like both fake providers, so it is destroyed after it and they
  // exist for as long as the service may use them.
  hinto::test::TempDir dir;
  std::string videos = dir.path + "/videos.json";
  {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the service starts.
    std::ofstream(videos) << R"({"Elden Ring": [{"id": "aaaaaaaaaa1", "title": "Margit boss guide", "keywords": ["margit"]}]})";
  }
  // The allowance of 2 is used up exactly by one chat and one video search below, which makes the
  // third question a refusal to check. The Steam key goes in through the environment, not as a
  // flag.
  Service s({"--steam-api-url", steam.origin(), "--stt-url", stt.baseUrl(), "--videos", videos, "--daily-questions", "2"},
            {{"HINTO_STEAM_API_KEY", steamKey}});

  // Filled by hit, and by hand for the streamed route. Only routes of the contract may get in, or
  // the final comparison fails.
  std::set<std::string> checked;
  // Calls the route (its method, this path) and holds a 200 answer to the route's shape.
  auto hit = [&](const std::string& route, const std::string& path, const std::optional<json>& body,
                 const std::string& token) {
    // The method is the part of the route before the space, so "GET /dm/{userId}" gives GET, while
    // path holds the real address with its ids filled in.
    Response r = s.call(route.substr(0, route.find(' ')), path, body, token);
    // Uses EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 200) << route << " " << path << ": " << r.body;
    EXPECT_EQ(hinto::test::answerProblem(route, r.data), "") << r.body;
    checked.insert(route);
    return r.data;
  };
  auto refused = [&](long status, const Response& r) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(hinto::test::refusalProblem(r.data), "") << r.body;
  };
  const auto none = std::nullopt;

  // The account.
  auto ana = hit("POST /auth/signup", "/auth/signup",
                 json{{"email", "ana@example.com"}, {"password", "correct horse"}, {"displayName", "Ana"}}, "");
  std::string a = ana["token"], aId = ana["user"]["id"];
  // Replaces the token from sign-up, so all later calls run on the session the login route handed
  // out.
  a = hit("POST /auth/login", "/auth/login", json{{"email", "ana@example.com"}, {"password", "correct horse"}}, "")["token"]
          .get<std::string>();
  hit("POST /me/profile", "/me/profile", json{{"game", "Elden Ring"}, {"className", "Knight"}, {"level", "12"}}, a);
  // Read while a profile is stored: an empty list would fit the contract whatever the shape of its
  // items. The same idea is behind most lists below, which are filled before they are read.
  EXPECT_EQ(hit("GET /me", "/me", none, a)["user"]["playthroughProfiles"].size(), 1u);
  hit("DELETE /me/profile", "/me/profile?game=Elden%20Ring", none, a);
  refused(401, s.call("GET", "/me"));
  // Repeats a wrong password until the service stops answering 401 and starts to limit the
  // attempts. That 429 is the refusal expected to carry "retryAfter". Ana's session already
  // exists, so her later calls do not need the login route.
  for (int i = 0; i < 30; ++i) {
    auto wrong = s.call("POST", "/auth/login", json{{"email", "ana@example.com"}, {"password", "wrong horse"}});
    if (wrong.status == 429) {
      refused(429, wrong);
      EXPECT_TRUE(wrong.data.contains("retryAfter")) << wrong.body;
      break;
    }
    ASSERT_EQ(wrong.status, 401) << wrong.body;
  }

  // Games, the engines and what they answer.
  EXPECT_FALSE(hit("GET /games", "/games", none, "")["games"].empty());
  hit("POST /game-request", "/game-request", json{{"name", "Some Game"}}, a);
  EXPECT_EQ(hit("GET /steam/owned", "/steam/owned?id=76561197960287930", none, a)["appids"].size(), 2u);
  hit("GET /health", "/health", none, "");
  hit("POST /transcribe", "/transcribe", json{{"audio", hinto::test::base64(silentWav())}, {"mime", "audio/wav"}, {"lang", "en"}}, a);
  EXPECT_TRUE(hit("POST /extract-hud", "/extract-hud",
                  json{{"image", hinto::test::jpegUrl(hinto::test::fixture("hud.jpg"))}, {"gameContext", "Elden Ring"}}, a)
                  .contains("hud"));

  // Conversations: none yet, then one a streamed answer starts and one a found video starts.
  EXPECT_TRUE(hit("GET /conversations/latest", "/conversations/latest", none, a)["conversation"].is_null());
  // Not sent through hit, since the answer is a stream of events and not one JSON object; each
  // event is checked by itself below.
  auto chat = s.call("POST", "/chat",
                     json{{"messages", {{{"role", "user"}, {"content", "Where is the key?"}}}},
                          {"spoilerLevel", "hint"}, {"gameContext", "Elden Ring"}, {"lang", "en"}},
                     a);
  ASSERT_EQ(chat.status, 200) << chat.body;
  std::set<std::string> kinds;
  auto evs = hinto::test::events(chat.body);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back(), (json{{"raw", "[DONE]"}})) << "the stream's end mark";
  // The end mark has no type, so it would fail the event check.
  evs.pop_back();
  for (const auto& e : evs) {
    EXPECT_EQ(hinto::test::eventProblem("POST /chat", e), "") << e.dump();
    kinds.insert(e.value("type", ""));
  }
  // Equality demands both kinds: a stream without a delta would otherwise pass, as each event it
  // did contain was fine.
  EXPECT_EQ(kinds, (std::set<std::string>{"meta", "delta"})) << chat.body;
  checked.insert("POST /chat");
  // "Margit" matches the keyword in the video file written above, so the search finds something
  // and starts a conversation.
  auto video = hit("POST /video-search", "/video-search",
                   json{{"query", "How do I beat Margit?"}, {"gameContext", "Elden Ring"}, {"lang", "en"}}, a);
  // Falls back to an empty string when the member is missing, so the ASSERT below reports it and
  // not an exception.
  std::string conv = video.value("conversationId", "");
  ASSERT_FALSE(conv.empty());
  // The third question of the day against an allowance of 2.
  refused(429, s.call("POST", "/video-search", json{{"query", "margit again"}, {"gameContext", "Elden Ring"}}, a));
  EXPECT_EQ(hit("GET /conversations", "/conversations", none, a)["conversations"].size(), 2u);
  EXPECT_FALSE(hit("GET /conversations/latest", "/conversations/latest", none, a)["conversation"].is_null());
  EXPECT_EQ(hit("GET /conversations/{id}", "/conversations/" + conv, none, a)["messages"].size(), 2u);

  // Friends: Bo by request, Cy by the shared helper.
  auto bo = hinto::test::player(s, "bo");
  auto cy = hinto::test::player(s, "cy");
  // Ana signed up through hit and not through the player helper, so her record is put together
  // here for befriend.
  hinto::test::Player an{a, aId, "Ana", ""};
  hit("POST /friends/request", "/friends/request", json{{"friendCode", bo.code}}, a);
  auto incoming = hit("GET /friends/requests", "/friends/requests", none, bo.token)["incoming"];
  ASSERT_EQ(incoming.size(), 1u);
  // Called directly, not through hit: the route is not in the contract's table, and recording it
  // would break the comparison at the end. The same goes for the block further down.
  ASSERT_EQ(s.call("POST", "/friends/" + incoming[0]["id"].get<std::string>() + "/accept", json::object(), bo.token).status, 200);
  hinto::test::befriend(s, an, cy);
  EXPECT_EQ(hit("GET /friends", "/friends", none, a)["friends"].size(), 2u);

  // Direct messages.
  auto dm = hit("POST /dm/{userId}", "/dm/" + bo.id, json{{"text", "hi"}, {"clientId", "c1"}}, a)["message"];
  // The counts are keyed by the sender's id. The default of 0 turns a missing entry into a failed
  // comparison.
  EXPECT_EQ(hit("GET /dm/unread", "/dm/unread", none, bo.token)["counts"].value(aId, 0), 1);
  EXPECT_EQ(hit("GET /dm/{userId}", "/dm/" + aId + "?limit=50", none, bo.token)["messages"].size(), 1u);
  hit("POST /dm/message/{id}/react", "/dm/message/" + dm["id"].get<std::string>() + "/react", json{{"emoji", "👍"}}, bo.token);

  // A group through all it can go through.
  std::string g = hit("POST /groups", "/groups", json{{"name", "Raid"}, {"memberIds", {bo.id}}}, a)["group"]["id"];
  hit("PATCH /groups/{id}", "/groups/" + g, json{{"name", "Raid night"}}, a);
  hit("POST /groups/{id}/members", "/groups/" + g + "/members", json{{"userId", cy.id}}, a);
  hit("DELETE /groups/{id}/members/{userId}", "/groups/" + g + "/members/" + cy.id, none, a);
  auto first = hit("POST /groups/{id}/messages", "/groups/" + g + "/messages", json{{"text", "go"}, {"clientId", "g1"}}, a)["message"];
  std::string m = first["id"];
  // Replies to the first message, so the list read next holds one message with a quote and one
  // without, and both forms are checked.
  hit("POST /groups/{id}/messages", "/groups/" + g + "/messages",
      json{{"text", "ok"}, {"clientId", "g2"}, {"replyTo", {{"id", m}, {"fromName", "Ana"}, {"text", "go"}}}}, bo.token);
  EXPECT_EQ(hit("GET /groups/{id}/messages", "/groups/" + g + "/messages", none, bo.token)["messages"].size(), 2u);
  hit("POST /group-message/{id}/react", "/group-message/" + m + "/react", json{{"emoji", "🔥"}}, bo.token);
  // The group's "pinned" is null without a pin. Asking for a value here makes sure the filled form
  // was the one checked, before the unpin takes it away.
  EXPECT_FALSE(hit("POST /groups/{id}/pin", "/groups/" + g + "/pin", json{{"messageId", m}}, a)["group"]["pinned"].is_null());
  EXPECT_EQ(hit("GET /groups", "/groups", none, bo.token)["groups"].size(), 1u);
  hit("POST /groups/{id}/unpin", "/groups/" + g + "/unpin", none, a);

  // Blocks last: a block ends the friendship.
  ASSERT_EQ(s.call("POST", "/block/" + cy.id, json::object(), a).status, 200);
  EXPECT_EQ(hit("GET /blocks", "/blocks", none, a)["blocks"].size(), 1u);

  // Works in both directions: a contract route that was never called fails, and so does one
  // recorded here that the contract does not list.
  EXPECT_EQ(checked, hinto::test::contractRoutes()) << "every route of the table is called here";
}
