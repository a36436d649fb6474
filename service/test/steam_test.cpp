// GET /steam/owned against a small fake of Steam's Web API on loopback, and its input parsing.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "features/steam.hpp"
#include "support.hpp"

using hinto::test::FakeProvider;
using hinto::test::json;
using hinto::test::Service;

namespace {

const char* const kKey = "OPERATOR-KEY-123";

// Accounts known to the fake: "gaben" resolves to a public profile, "hidden" to a private one.
std::pair<int, std::string> fakeSteam(const FakeProvider::Seen& req) {
  const std::string& line = req.requestLine;
  // The key is checked before the path, so a request with another key gets 403 whichever endpoint
  // it asks for.
  if (line.find("key=" + std::string(kKey)) == std::string::npos) return {403, "<html>Forbidden</html>"};
  if (line.find("/ISteamUser/ResolveVanityURL/v1/") != std::string::npos) {
    // The name has to end at "&" or at the space before the HTTP version, so "gabenx" is no match
    // and falls through to the success 42 answer.
    if (line.find("vanityurl=gaben&") != std::string::npos || line.find("vanityurl=gaben ") != std::string::npos)
      return {200, R"({"response":{"steamid":"76561197960287930","success":1}})"};
    if (line.find("vanityurl=hidden") != std::string::npos)
      return {200, R"({"response":{"steamid":"76561197960287931","success":1}})"};
    return {200, R"({"response":{"success":42,"message":"No match"}})"};
  }
  if (line.find("/IPlayerService/GetOwnedGames/v1/") != std::string::npos) {
    // Only the public account has games. The "hidden" ID falls through to an empty response
    // object, which the service is expected to report as profile_private. The third entry's appid
    // is a string, and the expected answers leave it out.
    if (line.find("steamid=76561197960287930&") != std::string::npos)
      return {200, R"({"response":{"game_count":3,"games":[{"appid":620,"playtime_forever":5},{"appid":1086940},{"appid":"x"}]}})"};
    return {200, R"({"response":{}})"};
  }
  return {404, "{}"};
}

std::string escaped(const std::string& s) {
  // curl allocates the result, so it is copied into a std::string before curl_free releases it.
  char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out = e;
  curl_free(e);
  return out;
}

}  // namespace

TEST(Steam, AccountTextForms) {
  using Kind = hinto::features::SteamAccount::Kind;
  // Each row holds the input, the expected kind and the expected value. A bare "12345" counts as a
  // vanity name, while the same sort of short number after /profiles/ is invalid because that path
  // needs a full ID. "gaben&key=other" must not parse, or the text could add a parameter to the
  // query sent to Steam.
  const std::tuple<const char*, Kind, const char*> cases[] = {
      {"76561197960287930", Kind::Id, "76561197960287930"},
      {"  https://steamcommunity.com/profiles/76561197960287930/  ", Kind::Id, "76561197960287930"},
      {"steamcommunity.com/profiles/76561197960287930?tab=all", Kind::Id, "76561197960287930"},
      {"https://steamcommunity.com/id/gaben/games/?tab=all", Kind::Vanity, "gaben"},
      {"http://www.steamcommunity.com/id/Some_Name-1", Kind::Vanity, "Some_Name-1"},
      {"gaben", Kind::Vanity, "gaben"},
      {"12345", Kind::Vanity, "12345"},
      {"https://steamcommunity.com/profiles/123", Kind::Invalid, ""},
      {"https://example.com/id/gaben", Kind::Invalid, ""},
      {"gaben&key=other", Kind::Invalid, ""},
      {"a", Kind::Invalid, ""},
      {"steamcommunity.com/groups/x", Kind::Invalid, ""},
  };
  for (const auto& [in, kind, value] : cases) {
    auto a = hinto::features::parseSteamAccount(in);
    EXPECT_EQ(a.kind, kind) << in;
    EXPECT_EQ(a.value, value) << in;
  }
}

TEST(Steam, OwnedGamesThroughTheWebApi) {
  // Declared before the service, so it is destroyed after it and the service never outlives the
  // API it was pointed at.
  FakeProvider fake(fakeSteam);
  std::string api = fake.origin();
  Service s({"--steam-api-url", api}, {{"HINTO_STEAM_API_KEY", kKey}});
  std::string token = s.signup("steam@example.com");

  struct Case {
    std::string id;
    long status;
    json body;
  };
  const Case cases[] = {
      {"76561197960287930", 200, {{"appids", {620, 1086940}}}},
      {"https://steamcommunity.com/id/gaben/", 200, {{"appids", {620, 1086940}}}},
      {"gaben", 200, {{"appids", {620, 1086940}}}},
      {"hidden", 403, {{"error", "profile_private"}}},
      {"nobody-here", 404, {{"error", "steam_id_not_found"}}},
      {"https://example.com/profiles/76561197960287930", 404, {{"error", "steam_id_not_found"}}},
  };
  for (const auto& c : cases) {
    // IDs given as URLs contain ":" and "/", so they are escaped to travel as one query value.
    auto r = s.call("GET", "/steam/owned?id=" + escaped(c.id), std::nullopt, token);
    EXPECT_EQ(r.status, c.status) << c.id << " " << r.body;
    EXPECT_EQ(r.data, c.body) << c.id;
  }

  // Bad input is refused before Steam is asked.
  std::size_t asked = fake.seen().size();
  // These values go in unescaped because they are already valid in a query: nothing, two encoded
  // spaces and an overlong name.
  for (const std::string& q : {std::string(""), std::string("%20%20"), std::string(400, 'a')}) {
    auto r = s.call("GET", "/steam/owned?id=" + q, std::nullopt, token);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_TRUE(r.data["error"].is_string());
  }
  // Without a token the request must stop at 401, so it too leaves the fake's request count
  // unchanged.
  EXPECT_EQ(s.call("GET", "/steam/owned?id=gaben").status, 401);
  EXPECT_EQ(fake.seen().size(), asked);
}

TEST(Steam, WithoutAKeyOrWithARefusedKeyTheErrorSaysSo) {
  Service none;
  std::string token = none.signup("nokey@example.com");
  auto r = none.call("GET", "/steam/owned?id=gaben", std::nullopt, token);
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.data["error"].get<std::string>().find("Steam Web API key"), std::string::npos) << r.body;

  FakeProvider fake(fakeSteam);
  std::string api = fake.origin();
  char tmpl[] = "/tmp/hinto-steamkey-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string keyFile = std::string(tmpl) + "/key";
  // The temporary stream closes at the end of this statement, so the key is on disk before the
  // service starts.
  std::ofstream(keyFile) << "WRONG-KEY\n";
  Service wrong({"--steam-api-url", api, "--steam-api-key-file", keyFile});
  token = wrong.signup("wrongkey@example.com");
  // The fake finds no matching key and answers 403. The service must turn that into a 502 with its
  // own message, not pass the 403 on as if the profile were private.
  r = wrong.call("GET", "/steam/owned?id=76561197960287930", std::nullopt, token);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.data["error"], "Steam refused this service's Web API key.");
  std::filesystem::remove_all(tmpl);
}
