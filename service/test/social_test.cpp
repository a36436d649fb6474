// Friends, blocks, presence and the /ws protocol against the real service.
#include <gtest/gtest.h>

#include "social_support.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

TEST(Social, RequestAcceptAndPresenceHonourPrivacy) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  WsClient bobWs(s.port(), bob.token);
  ASSERT_TRUE(bobWs.connected());

  // A code typed in lower case with blanks names the same player.
  std::string typed = "  " + bob.code + " ";
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto sent = s.call("POST", "/friends/request", json{{"friendCode", typed}}, ann.token);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.data["status"], "pending");
  ASSERT_TRUE(bobWs.next("friend_request"));
  auto reqs = s.call("GET", "/friends/requests", std::nullopt, bob.token);
  ASSERT_EQ(reqs.data["incoming"].size(), 1u);
  EXPECT_EQ(reqs.data["incoming"][0]["displayName"], ann.name);
  EXPECT_EQ(s.call("GET", "/friends/requests", std::nullopt, ann.token).data["outgoing"].size(), 1u);

  std::string reqId = reqs.data["incoming"][0]["id"];
  EXPECT_EQ(s.call("POST", "/friends/" + reqId + "/accept", json::object(), ann.token).status, 404)
      << "only the addressee accepts";
  ASSERT_EQ(s.call("POST", "/friends/" + reqId + "/accept", json::object(), bob.token).status, 200);

  WsClient annWs(s.port(), ann.token);
  auto online = bobWs.until("presence", [](const json& m) { return m["online"] == true; });
  ASSERT_TRUE(online);
  EXPECT_EQ((*online)["userId"], ann.id);
  EXPECT_EQ((*online)["online"], true);
  annWs.send({{"type", "presence"}, {"game", "Elden Ring"}});
  auto playing = bobWs.until("presence", [](const json& m) { return m["game"] == "Elden Ring"; });
  ASSERT_TRUE(playing);
  EXPECT_EQ((*playing)["game"], "Elden Ring");
  auto list = s.call("GET", "/friends", std::nullopt, bob.token).data["friends"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["userId"], ann.id);
  EXPECT_EQ(list[0]["online"], true);
  EXPECT_EQ(list[0]["game"], "Elden Ring");

  // Hidden game: online without the game; invisible: offline, and the list agrees.
  s.call("POST", "/me/privacy", json{{"hideGame", true}}, ann.token);
  auto hiddenGame = bobWs.until("presence", [](const json& m) { return m["game"].is_null(); });
  ASSERT_TRUE(hiddenGame);
  EXPECT_EQ((*hiddenGame)["online"], true);
  EXPECT_TRUE((*hiddenGame)["game"].is_null());
  s.call("POST", "/me/privacy", json{{"hidePresence", true}}, ann.token);
  auto invisible = bobWs.until("presence", [](const json& m) { return m["online"] == false; });
  ASSERT_TRUE(invisible);
  EXPECT_EQ((*invisible)["online"], false);
  list = s.call("GET", "/friends", std::nullopt, bob.token).data["friends"];
  EXPECT_EQ(list[0]["online"], false);
  EXPECT_TRUE(list[0]["game"].is_null());
  annWs.send({{"type", "presence"}, {"game", "Hades"}});
  s.call("POST", "/me/privacy", json{{"hidePresence", false}}, ann.token);
  auto back = bobWs.until("presence", [](const json& m) { return m["online"] == true; });
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["online"], true);
  EXPECT_TRUE((*back)["game"].is_null()) << "the game stays hidden while hideGame is on";
}

TEST(Social, BlockHidesTheBlockerAndRefusesRequests) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat");
  befriend(s, ann, bob);
  befriend(s, bob, cat);
  befriend(s, ann, cat);
  WsClient annWs(s.port(), ann.token), bobWs(s.port(), bob.token), catWs(s.port(), cat.token);
  ASSERT_TRUE(annWs.next("presence"));  // someone came online

  ASSERT_EQ(s.call("POST", "/block/" + ann.id, json::object(), bob.token).status, 200);
  EXPECT_EQ(s.call("GET", "/blocks", std::nullopt, bob.token).data["blocks"][0]["userId"], ann.id);
  EXPECT_TRUE(s.call("GET", "/friends", std::nullopt, ann.token).data["friends"].size() == 1u) << "only cat is left";

  // Ann's request to the blocker looks exactly like an unknown code.
  auto refused = s.call("POST", "/friends/request", json{{"friendCode", bob.code}}, ann.token);
  auto unknown = s.call("POST", "/friends/request", json{{"friendCode", "HINTO-ZZZZZZ"}}, ann.token);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, unknown.body);
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", ann.code}}, bob.token).status, 400)
      << "the blocker must unblock first";
  EXPECT_EQ(s.call("POST", "/dm/" + bob.id, json{{"text", "hi"}}, ann.token).status, 403);

  // Bob's game change reaches cat but not ann; ann's typing to bob is dropped. Cat's own typing,
  // sent after, is the marker that everything before it was handled.
  bobWs.send({{"type", "presence"}, {"game", "Celeste"}});
  auto seen = catWs.until("presence", [](const json& m) { return m["game"] == "Celeste"; });
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["game"], "Celeste");
  annWs.send({{"type", "typing"}, {"to", bob.id}});
  annWs.send({{"type", "typing"}, {"to", cat.id}});
  ASSERT_TRUE(catWs.next("typing"));
  catWs.send({{"type", "typing"}, {"to", bob.id}});
  auto typing = bobWs.next("typing");
  ASSERT_TRUE(typing);
  EXPECT_EQ((*typing)["from"], cat.id);
  catWs.send({{"type", "typing"}, {"to", ann.id}});
  ASSERT_TRUE(annWs.next("typing"));
  for (;;) {  // of all the presence ann received, none told her bob's game
    auto p = annWs.next("presence", std::chrono::milliseconds(0));
    if (!p) break;
    if ((*p)["userId"] == bob.id) {
      EXPECT_NE((*p)["game"], "Celeste");
    }
  }

  ASSERT_EQ(s.call("DELETE", "/block/" + ann.id, std::nullopt, bob.token).status, 200);
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", bob.code}}, ann.token).status, 200);
}

TEST(Social, FriendCodesCannotBeEnumerated) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  int misses = 0;
  for (int i = 0; i < 40; ++i) {
    auto r = s.call("POST", "/friends/request", json{{"friendCode", "HINTO-" + std::to_string(100000 + i)}}, ann.token);
    if (r.status == 429) break;
    ASSERT_EQ(r.status, 404) << r.body;
    ++misses;
  }
  EXPECT_EQ(misses, 20);
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", bob.code}}, ann.token).status, 429)
      << "a real code is refused too once the day's misses are spent";
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", ann.code}}, bob.token).status, 200)
      << "the limit is per player";
}

TEST(Social, RequestsRemoveCancelDecline) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat");
  s.call("POST", "/friends/request", json{{"friendCode", bob.code}}, ann.token);
  // Bob adding ann's code while her request waits makes them friends at once.
  auto both = s.call("POST", "/friends/request", json{{"friendCode", ann.code}}, bob.token);
  EXPECT_EQ(both.data["status"], "accepted");
  auto friends = s.call("GET", "/friends", std::nullopt, ann.token).data["friends"];
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_TRUE(s.call("GET", "/friends/requests", std::nullopt, ann.token).data["incoming"].empty());
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", bob.code}}, ann.token).status, 400);
  EXPECT_EQ(s.call("POST", "/friends/request", json{{"friendCode", ann.code}}, ann.token).status, 400);

  std::string friendship = friends[0]["id"];
  EXPECT_EQ(s.call("DELETE", "/friends/" + friendship, std::nullopt, cat.token).status, 404) << "not cat's";
  EXPECT_EQ(s.call("DELETE", "/friends/" + friendship, std::nullopt, bob.token).status, 200);
  EXPECT_TRUE(s.call("GET", "/friends", std::nullopt, ann.token).data["friends"].empty());

  s.call("POST", "/friends/request", json{{"friendCode", cat.code}}, ann.token);
  std::string outgoing = s.call("GET", "/friends/requests", std::nullopt, ann.token).data["outgoing"][0]["id"];
  EXPECT_EQ(s.call("POST", "/friends/" + outgoing + "/decline", json::object(), ann.token).status, 404)
      << "the sender cannot decline their own request";
  EXPECT_EQ(s.call("DELETE", "/friends/" + outgoing, std::nullopt, ann.token).status, 200);
  EXPECT_TRUE(s.call("GET", "/friends/requests", std::nullopt, cat.token).data["incoming"].empty());
  s.call("POST", "/friends/request", json{{"friendCode", cat.code}}, ann.token);
  std::string incoming = s.call("GET", "/friends/requests", std::nullopt, cat.token).data["incoming"][0]["id"];
  EXPECT_EQ(s.call("POST", "/friends/" + incoming + "/decline", json::object(), cat.token).status, 200);
  EXPECT_TRUE(s.call("GET", "/friends/requests", std::nullopt, ann.token).data["outgoing"].empty());
}

TEST(Social, BadInputIsRefusedOrIgnored) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    long status;
  };
  std::string longId(300, 'a');
  const Case cases[] = {
      {"POST", "/friends/request", "", 400},
      {"POST", "/friends/request", "[1,2]", 400},
      {"POST", "/friends/request", R"({"friendCode":42})", 400},
      {"POST", "/friends/request", R"({"friendCode":"   "})", 400},
      {"POST", "/friends/request", R"({"friendCode":")" + std::string(5000, 'X') + "\"}", 400},
      {"POST", "/friends/nope/accept", "{}", 404},
      {"POST", "/friends/" + longId + "/accept", "{}", 404},
      {"DELETE", "/friends/nope", "", 404},
      {"POST", "/block/nope", "{}", 404},
      {"POST", "/block/" + ann.id, "{}", 400},  // oneself
      {"GET", "/friends", "", 200},
  };
  for (const auto& c : cases) {
    auto r = s.raw(c.method, c.path, c.body, {{"Authorization", "Bearer " + ann.token}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path.substr(0, 40) << " " << c.body.substr(0, 40);
    if (r.status >= 400) {
      EXPECT_TRUE(r.data.is_object() && r.data["error"].is_string()) << r.body;
    }
  }
  for (const char* path : {"/friends", "/friends/requests", "/blocks", "/dm/unread", "/groups"})
    EXPECT_EQ(s.call("GET", path).status, 401) << path;

  // Hostile socket messages are ignored; the socket and other players' sockets go on working.
  WsClient annWs(s.port(), ann.token), bobWs(s.port(), bob.token);
  for (const char* junk : {"not json", "[]", "{}", R"({"type":42})", R"({"type":"presence","game":{"a":1}})",
                           R"({"type":"typing","to":null})", R"({"type":"read","from":[]})",
                           R"({"type":"group_typing","groupId":"nope"})", R"({"type":"unknown"})"})
    annWs.sendText(junk);
  annWs.send({{"type", "typing"}, {"to", bob.id}});
  auto typing = bobWs.next("typing");
  ASSERT_TRUE(typing);
  EXPECT_EQ((*typing)["from"], ann.id);

  // A flooding socket is closed; bob's socket is still served.
  WsClient flood(s.port(), ann.token);
  for (int i = 0; i < 2000; ++i) flood.send({{"type", "typing"}, {"to", bob.id}});
  EXPECT_TRUE(flood.closed());
  annWs.send({{"type", "presence"}, {"game", "Tetris"}});
  auto p = bobWs.until("presence", [](const json& m) { return m["game"] == "Tetris"; });
  ASSERT_TRUE(p) << "ann's later presence still reaches bob";
}

TEST(Social, DeletingTheAccountClosesItsSockets) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  WsClient annWs(s.port(), ann.token);
  WsClient bobWs(s.port(), bob.token);
  ASSERT_EQ(s.call("DELETE", "/me/account", json{{"password", "correct horse"}}, ann.token).status, 200);
  EXPECT_TRUE(annWs.closed());
  auto gone = bobWs.until("presence", [](const json& m) { return m["online"] == false; });
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["userId"], ann.id);
  EXPECT_EQ((*gone)["online"], false);
  WsClient again(s.port(), ann.token);
  EXPECT_FALSE(again.connected()) << "the session died with the account";
}
