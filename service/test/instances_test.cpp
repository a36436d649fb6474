// Two service instances on one shared database: accounts, allowances, durable messages and
// realtime events reach a player whichever instance served the other side.
#include <gtest/gtest.h>
#include <unistd.h>

#include "social_support.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

namespace {

// Both instances use the database of `shared`, each with its own data folder otherwise.
std::map<std::string, std::string> sharedDatabase(const TempDir& shared) {
  return {{"HINTO_DATABASE_URL", databaseFor(shared.path)}};
}

json wrongLogin(const std::string& email) {
  return json{{"email", email}, {"password", "wrong horse"}};
}

// Asks on a raw connection that stays open while the answer streams.
int askOnSocket(int port, const std::string& token) {
  int fd = connectLoopback(port);
  std::string body = json{{"messages", {{{"role", "user"}, {"content", "Where is the key?"}}}}, {"lang", "en"}}.dump();
  std::string req = "POST /chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  (void)!write(fd, req.data(), req.size());
  return fd;
}

json lastAnswer(Service& s, const std::string& token) {
  auto conv = s.call("GET", "/conversations/latest", std::nullopt, token).data["conversation"];
  return s.call("GET", "/conversations/" + conv["id"].get<std::string>(), std::nullopt, token).data["messages"].back();
}

}  // namespace

TEST(Instances, SignInBackoffHoldsOnEveryInstance) {
  ASSERT_TRUE(onServer()) << "several instances need the shared database server (the service.pg. tests)";
  TempDir shared;
  Service one({}, sharedDatabase(shared));
  Service two({}, sharedDatabase(shared));
  player(one, "ann");
  // Wrong passwords alternate between the instances: each would allow five on its own.
  int refusedAt = 0;
  for (int i = 1; i <= 8 && !refusedAt; ++i) {
    auto r = (i % 2 ? one : two).call("POST", "/auth/login", wrongLogin("ann@example.com"));
    if (r.status == 429) refusedAt = i;
    else EXPECT_EQ(r.status, 401) << r.body;
  }
  EXPECT_EQ(refusedAt, 6) << "the sixth try waits, whichever instance takes it";
  auto right = two.call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(right.status, 429) << "the right password waits too";
  EXPECT_TRUE(right.data["retryAfter"].is_number()) << right.body;
}

TEST(Instances, ARestartRecoversOnlyItsOwnUnfinishedAnswers) {
  ASSERT_TRUE(onServer()) << "several instances need the shared database server (the service.pg. tests)";
  // A model per instance: each serves one answer at a time and this one never ends.
  FakeProvider modelOne(FakeProvider::Mode::Hang), modelTwo(FakeProvider::Mode::Hang);
  TempDir shared, dirOne, dirTwo;
  const std::vector<std::string> args = {"--llm-url", modelTwo.baseUrl()};
  Service one({"--llm-url", modelOne.baseUrl()}, sharedDatabase(shared), dirOne.path);
  auto two = std::make_unique<Service>(args, sharedDatabase(shared), dirTwo.path);
  auto ann = player(one, "ann");
  auto bob = player(one, "bob");

  int annStream = askOnSocket(one.port(), ann.token);
  readUntil(annStream, "fork");  // ann's answer streams on one and stays open
  int bobStream = askOnSocket(two->port(), bob.token);
  readUntil(bobStream, "fork");
  two->kill();
  close(bobStream);
  two = std::make_unique<Service>(args, sharedDatabase(shared), dirTwo.path);

  EXPECT_TRUE(lastAnswer(*two, bob.token).value("interrupted", false)) << "two's own cut-off answer";
  auto annAnswer = lastAnswer(*two, ann.token);
  EXPECT_EQ(annAnswer["role"], "assistant");
  EXPECT_FALSE(annAnswer.value("interrupted", false)) << "one's answer is still being written";
  EXPECT_EQ(two->call("GET", "/me", std::nullopt, bob.token).data["usage"]["remaining"],
            one.call("GET", "/me", std::nullopt, ann.token).data["usage"]["remaining"].get<int>() + 1)
      << "bob's question is returned, ann's still counts";
  one.kill();  // not waiting for the answer that never ends
  two->kill();
  close(annStream);
}

TEST(Instances, AccountsAllowancesAndEventsCrossInstances) {
  ASSERT_TRUE(onServer()) << "several instances need the shared database server (the service.pg. tests)";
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
