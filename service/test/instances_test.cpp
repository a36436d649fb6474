// Two service instances on one shared database: accounts, allowances, durable messages and
// realtime events reach a player whichever instance served the other side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "realtime/fanout.hpp"
#include "store/db.hpp"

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

// Polls until `ok` holds, for up to 30 s; answers whether it did.
bool eventually(const std::function<bool()>& ok) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The friend's row in the viewer's friend list as one instance answers it.
json friendRow(Service& s, const Player& viewer, const Player& other) {
  auto list = s.call("GET", "/friends", std::nullopt, viewer.token).data["friends"];
  for (auto& f : list)
    if (f["userId"] == other.id) return f;
  return json::object();
}

}  // namespace

TEST(Instances, InstancesStartingTogetherOnAFreshDatabaseAllStart) {
  ASSERT_TRUE(onServer()) << "several instances need the shared database server (the service.pg. tests)";
  TempDir shared;
  const auto url = databaseFor(shared.path);
  // Each instance's realtime fan-out makes its table on start; started at the same moment.
  constexpr int kInstances = 8;
  std::vector<std::unique_ptr<hinto::realtime::Fanout>> started(kInstances);
  std::vector<std::string> failed(kInstances);
  {
    std::latch go(kInstances);
    std::vector<std::jthread> starting;
    for (int i = 0; i < kInstances; ++i)
      starting.emplace_back([&, i] {
        go.arrive_and_wait();
        try {
          started[i] = hinto::realtime::makeServerFanout(url);
        } catch (const std::exception& e) {
          failed[i] = e.what();
        }
      });
  }
  for (int i = 0; i < kInstances; ++i) EXPECT_TRUE(started[i]) << "instance " << i << ": " << failed[i];
}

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

TEST(Instances, PresenceIsSharedAndEndsWithItsInstance) {
  ASSERT_TRUE(onServer()) << "several instances need the shared database server (the service.pg. tests)";
  TempDir shared;
  const std::vector<std::string> expiry = {"--instance-expiry", "3"};
  auto one = std::make_unique<Service>(expiry, sharedDatabase(shared));
  Service two(expiry, sharedDatabase(shared));
  auto ann = player(*one, "ann"), bob = player(two, "bob");
  befriend(two, ann, bob);

  WsClient annWs(one->port(), ann.token);
  ASSERT_TRUE(annWs.connected());
  annWs.send({{"type", "presence"}, {"game", "Elden Ring"}});
  ASSERT_TRUE(eventually([&] { return friendRow(*one, bob, ann)["game"] == "Elden Ring"; }))
      << friendRow(*one, bob, ann);

  // bob comes later, on the other instance: his first look already shows ann playing.
  WsClient bobWs(two.port(), bob.token);
  ASSERT_TRUE(bobWs.connected());
  auto row = friendRow(two, bob, ann);
  EXPECT_EQ(row["online"], true) << row;
  EXPECT_EQ(row["game"], "Elden Ring") << row;

  // A second socket of ann's on two changes her game, then closes: her socket on one keeps her online.
  hinto::store::Db db(databaseFor(shared.path));
  auto annRows = [&]() -> std::int64_t {
    auto st = db.prepare("SELECT COUNT(*) FROM presence WHERE user_id=?");
    st.bind(1, ann.id);
    st.step();
    return st.int64(0);
  };
  {
    WsClient annOnTwo(two.port(), ann.token);
    ASSERT_TRUE(annOnTwo.connected());
    ASSERT_TRUE(eventually([&] { return annRows() == 2; }));
    annOnTwo.send({{"type", "presence"}, {"game", "Hades"}});
    auto hades = bobWs.until("presence", [](const json& m) { return m["game"] == "Hades"; });
    ASSERT_TRUE(hades);
    EXPECT_EQ((*hades)["online"], true);
  }
  ASSERT_TRUE(eventually([&] { return annRows() == 1; })) << "two let go of the closed socket";
  while (auto p = bobWs.next("presence", std::chrono::milliseconds(0)))
    EXPECT_EQ((*p)["online"], true) << "ann never looked offline while a socket of hers was open: " << *p;
  row = friendRow(two, bob, ann);
  EXPECT_EQ(row["online"], true) << row;
  EXPECT_EQ(row["game"], "Hades") << "one game for the player, whichever socket set it: " << row;

  // ann's instance dies with her socket open: once its beat is older than the expiry, two says she
  // is gone, to bob's socket and in his list.
  one->kill();
  auto gone = bobWs.until("presence", [](const json& m) { return m["online"] == false; }, std::chrono::seconds(30));
  ASSERT_TRUE(gone) << "no offline event after the instance expired";
  EXPECT_EQ((*gone)["userId"], ann.id);
  row = friendRow(two, bob, ann);
  EXPECT_EQ(row["online"], false) << row;
  EXPECT_TRUE(row["game"].is_null()) << row;
}
