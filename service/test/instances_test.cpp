// Two service instances on one shared database: accounts, allowances, durable messages and
// realtime events reach a player whichever instance served the other side.
#include <gtest/gtest.h>

#include "social_support.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

namespace {

// Both instances use the database of `shared`, each with its own data folder otherwise.
std::map<std::string, std::string> sharedDatabase(const TempDir& shared) {
  return {{"HINTO_DATABASE_URL", databaseFor(shared.path)}};
}

}  // namespace

TEST(Instances, AccountsAllowancesAndEventsCrossInstances) {
  if (!onServer()) GTEST_SKIP() << "several instances need the shared database server";
  TempDir shared;
  const std::vector<std::string> limits = {"--daily-questions", "2"};
  Service one(limits, sharedDatabase(shared));
  auto two = std::make_unique<Service>(limits, sharedDatabase(shared));

  auto ann = player(one, "ann");
  auto login = two->call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200) << "signed up through one, signed in through the other: " << login.body;
  auto bob = player(*two, "bob");

  // ann listens on instance one; everything bob does goes through instance two.
  WsClient annWs(one.port(), ann.token);
  ASSERT_TRUE(annWs.connected());
  ASSERT_EQ(two->call("POST", "/friends/request", json{{"friendCode", ann.code}}, bob.token).status, 200);
  auto request = annWs.next("friend_request");
  ASSERT_TRUE(request) << "a friend request made on the other instance";
  auto in = one.call("GET", "/friends/requests", std::nullopt, ann.token).data["incoming"];
  ASSERT_EQ(in.size(), 1u);
  ASSERT_EQ(one.call("POST", "/friends/" + in[0]["id"].get<std::string>() + "/accept", json::object(), ann.token).status,
            200);

  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    auto r = two->call("POST", "/dm/" + ann.id, json{{"text", "hello " + std::to_string(i)}}, bob.token);
    ASSERT_EQ(r.status, 200) << r.body;
    sent.push_back(r.data["message"]["id"]);
  }
  for (int i = 0; i < 20; ++i) {
    auto dm = annWs.next("dm");
    ASSERT_TRUE(dm) << "message " << i << " sent on the other instance";
    EXPECT_EQ((*dm)["message"]["id"], sent[i]) << "in the order they were stored";
  }

  // An instance killed right after answering loses nothing it acknowledged.
  auto last = two->call("POST", "/dm/" + ann.id, json{{"text", "before the crash"}}, bob.token);
  ASSERT_EQ(last.status, 200);
  two->kill();
  two = std::make_unique<Service>(limits, sharedDatabase(shared));
  auto history = two->call("GET", "/dm/" + bob.id + "?limit=50", std::nullopt, ann.token).data["messages"];
  ASSERT_EQ(history.size(), 21u);
  EXPECT_EQ(history[20]["id"], last.data["message"]["id"]);
  auto dm = annWs.until("dm", [&](const json& m) { return m["message"]["id"] == last.data["message"]["id"]; });
  EXPECT_TRUE(dm) << "the last message reached ann live too";

  // A deletion on the restarted instance reaches ann's socket on the first one.
  ASSERT_EQ(two->call("DELETE", "/dm/message/" + sent[0], std::nullopt, bob.token).status, 200);
  EXPECT_TRUE(annWs.next("dm_deleted")) << "deletion across instances";

  // The daily allowance counts questions asked through either instance.
  auto ask = [&](Service& s) {
    json body{{"messages", {{{"role", "user"}, {"content", "Where is the first boss?"}}}},
              {"spoilerLevel", "hint"},
              {"gameContext", "Elden Ring"},
              {"lang", "en"}};
    return s.call("POST", "/chat", body, ann.token);
  };
  EXPECT_EQ(ask(one).status, 200);
  EXPECT_EQ(ask(*two).status, 200);
  EXPECT_EQ(ask(one).status, 429) << "the third question of the day, whichever instance takes it";
}
