// Game catalogue from an operator-editable file, and game requests with their daily limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

using hinto::test::json;
using hinto::test::Service;

TEST(Games, ShippedCatalogueHasRealGames) {
  // No --catalogue is passed, so this reads the catalogue the service uses by default.
  Service s;
  auto r = s.call("GET", "/games");
  ASSERT_EQ(r.status, 200);
  auto games = r.data["games"];
  ASSERT_GE(games.size(), 20u);
  int withSchema = 0, withSteam = 0;
  for (auto& g : games) {
    EXPECT_TRUE(g["name"].is_string() && g["slug"].is_string() && g["exe"].is_string()) << g.dump();
    // contains yields a bool that adds 0 or 1. Both fields are optional, so the test asks only
    // that some game has each.
    withSchema += g.contains("profileSchema");
    withSteam += g.contains("steamAppId");
  }
  EXPECT_GT(withSchema, 0);
  EXPECT_GT(withSteam, 0);
}

TEST(Games, OperatorEditsApplyWithoutRestart) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/hinto-catalogue-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string file = std::string(tmpl) + "/games.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next request can read it.
  auto write = [&](const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
  };
  write(R"({"games":[{"name":"Celeste","slug":"celeste","exe":"Celeste.exe","steamAppId":504230},
                     {"name":"Broken entry without exe","slug":"x"}]})");
  Service s({"--catalogue", file});
  // Sends a new request at each call, so a comparison sees the catalogue as it is after the latest
  // write.
  auto names = [&] {
    std::vector<std::string> out;
    auto r = s.call("GET", "/games");
    for (auto& g : r.data["games"]) out.push_back(g["name"]);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"Celeste"}) << "entries without name, slug and exe are skipped";

  // A bare array is accepted as well as an object with a "games" key, and the very next request
  // already shows the change.
  write(R"([{"name":"Celeste","slug":"celeste","exe":"Celeste.exe"},{"name":"Noita","slug":"noita","exe":"noita.exe"}])");
  EXPECT_EQ(names(), (std::vector<std::string>{"Celeste", "Noita"}));
  write("{ this is not json");
  EXPECT_EQ(names(), (std::vector<std::string>{"Celeste", "Noita"})) << "a broken edit keeps the last good list";
  std::filesystem::remove_all(tmpl);
}

TEST(Games, RequestsCountPlayersAndAreLimitedPerDay) {
  Service s({"--daily-game-requests", "2"});
  std::string a = s.signup("ann@example.com");
  std::string b = s.signup("bob@example.com");
  // Takes the body by value so that the language can be added to a copy.
  auto req = [&](const std::string& token, json body) {
    body["lang"] = "en";
    return s.call("POST", "/game-request", body, token);
  };
  // The Steam id is sent as a string here and as a number in bob's request below; both must be
  // read as the same game.
  auto r = req(a, {{"name", "  Lies of P "}, {"steamAppId", "1627720"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["duplicate"], false);
  EXPECT_EQ(r.data["count"], 1);
  // Letter case and runs of spaces do not matter when names are compared. A repeat by the same
  // player is marked as a duplicate.
  r = req(a, {{"name", "lies  of p"}});
  EXPECT_EQ(r.data["duplicate"], true) << "same game, other spelling";
  // New for bob, so no duplicate, though the game was already known: the count is of players, now
  // two.
  r = req(b, {{"name", "Lies of P: Overture"}, {"steamAppId", 1627720}});
  EXPECT_EQ(r.data["duplicate"], false);
  EXPECT_EQ(r.data["count"], 2) << "the Steam id joins both names";

  // Ann's second new game uses up her limit of 2, so the next one is refused.
  ASSERT_EQ(req(a, {{"name", "Hollow Knight: Silksong"}}).status, 200);
  r = req(a, {{"name", "Another Game"}});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.data["used"], 2);
  EXPECT_EQ(r.data["limit"], 2);
  EXPECT_EQ(req(a, {{"name", "Lies of P"}}).status, 200) << "repeating a request is not a new one";

  // Sent as bob, who has used one of his two requests: a 400 therefore comes from the body, not
  // from the limit. The name of 81 characters is too long, and a Steam id must be all digits.
  for (const json& bad : {json{{"name", "   "}}, json{{"name", std::string(81, 'x')}}, json{{"name", "X"}, {"steamAppId", "12ab"}},
                          json{{"name", "X"}, {"steamAppId", true}}, json{{"name", 3}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(req(b, bad).status, 400);
  }
  EXPECT_EQ(s.call("POST", "/game-request", json{{"name", "X"}}).status, 401);
}
