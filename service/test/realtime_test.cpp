// The socket's order and resumption, and sends that a retry cannot store twice, against the real
// service (on SQLite, and on the shared-database store in the service.pg. copies).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "social_support.hpp"
#include "store/db.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

namespace {

std::int64_t syncSeq(WsClient& ws, bool reset = false) {
  auto sync = ws.next("sync");
  EXPECT_TRUE(sync) << "every socket starts with sync";
  if (!sync) return -1;
  EXPECT_EQ((*sync)["reset"], reset);
  return (*sync)["seq"];
}

std::string dm(Service& s, const Player& from, const Player& to, const std::string& text, const std::string& clientId = "") {
  json body{{"text", text}};
  if (!clientId.empty()) body["clientId"] = clientId;
  auto r = s.call("POST", "/dm/" + to.id, body, from.token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.data["message"]["id"];
}

}  // namespace

TEST(Realtime, ContractCheckNamesWhatIsWrong) {
  EXPECT_FALSE(realtimeContractProblem(json{{"type", "presence"}, {"userId", "u"}, {"online", true}, {"game", nullptr}}));
  EXPECT_TRUE(realtimeContractProblem(json{{"type", "dm_edited"}, {"messageId", "m"}, {"seq", 1}}));
  EXPECT_TRUE(realtimeContractProblem(json{{"type", "dm"}, {"message", json::object()}})) << "dm without seq";
  EXPECT_TRUE(realtimeContractProblem(json::array()));
}

// A socket that comes back names the last event it saw and is handed what it missed: messages,
// deletions, reactions, a removal from a group, each once and in order, then live ones again.
TEST(Realtime, ResumeHandsOverWhatWasMissedOnce) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat");
  befriend(s, ann, bob);
  befriend(s, ann, cat);
  auto created = s.call("POST", "/groups", json{{"name", "Raid"}, {"memberIds", {bob.id, cat.id}}}, ann.token);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string group = created.data["group"]["id"];

  std::int64_t seen;
  std::string first;
  {
    WsClient bobWs(s.port(), bob.token);
    seen = syncSeq(bobWs);
    first = dm(s, ann, bob, "before the gap");
    auto live = bobWs.next("dm");
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)["seq"], seen + 1);
    seen = (*live)["seq"];
  }
  // The gap: Bob's socket is gone.
  std::string second = dm(s, ann, bob, "in the gap");
  ASSERT_EQ(s.call("DELETE", "/dm/message/" + first, std::nullopt, ann.token).status, 200);
  ASSERT_EQ(s.call("POST", "/dm/message/" + second + "/react", json{{"emoji", "🔥"}}, ann.token).status, 200);
  ASSERT_EQ(s.call("DELETE", "/groups/" + group + "/members/" + bob.id, std::nullopt, ann.token).status, 200);
  ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "my own, from elsewhere"}}, bob.token).status, 200);

  WsClient back(s.port(), bob.token, seen);
  auto m = back.next("dm");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["message"]["id"], second);
  EXPECT_EQ((*m)["seq"], seen + 1);
  auto del = back.next("dm_deleted");
  ASSERT_TRUE(del);
  EXPECT_EQ((*del)["messageId"], first);
  EXPECT_EQ((*del)["seq"], seen + 2);
  auto react = back.next("dm_reaction");
  ASSERT_TRUE(react);
  EXPECT_EQ((*react)["seq"], seen + 3);
  auto removed = back.next("group_update");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["groupId"], group);
  EXPECT_EQ((*removed)["seq"], seen + 4);
  auto own = back.next("dm");
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["message"]["text"], "my own, from elsewhere");
  // The removal also cleared the group's count on Bob's devices: one more numbered event.
  EXPECT_EQ(syncSeq(back), seen + 6);
  EXPECT_FALSE(back.next("dm", std::chrono::milliseconds(300))) << "nothing handed over twice";

  std::string third = dm(s, ann, bob, "live again");
  auto live = back.next("dm");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["message"]["id"], third);
  EXPECT_EQ((*live)["seq"], seen + 7);
}

// Events published while a socket reads its backlog are neither lost nor doubled.
TEST(Realtime, ResumeWhileMessagesKeepComing) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  std::int64_t seen;
  {
    WsClient bobWs(s.port(), bob.token);
    seen = syncSeq(bobWs);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::jthread sender([&] {
    while (!stop && sent < 200) {
      if (s.call("POST", "/dm/" + bob.id, json{{"text", "n"}}, ann.token).status == 200) ++sent;
    }
  });
  // A failed assertion returns early: the sender still has to end before the service goes.
  struct StopSender {
    std::atomic<bool>& stop;
    ~StopSender() { stop = true; }
  } stopSender{stop};
  for (int round = 0; round < 5; ++round) {
    WsClient ws(s.port(), bob.token, seen);
    // Every number after `seen` comes exactly once, in order, up to at least the sync's.
    auto sync = ws.next("sync", std::chrono::seconds(10));
    ASSERT_TRUE(sync);
    EXPECT_EQ((*sync)["reset"], false);
    std::int64_t upTo = (*sync)["seq"];
    for (std::int64_t want = seen + 1; want <= upTo; ++want) {
      auto m = ws.next("dm");
      ASSERT_TRUE(m) << want;
      ASSERT_EQ((*m)["seq"], want);
    }
    seen = upTo;
    // Live ones after the sync continue the count.
    auto more = ws.next("dm", std::chrono::milliseconds(500));
    if (more) {
      ASSERT_EQ((*more)["seq"], seen + 1);
      seen = (*more)["seq"];
    }
  }
}

// A stop while players are connected ends the process cleanly: no socket outlives the loop it
// belongs to.
TEST(Realtime, StopWithSocketsOpenEndsCleanly) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<WsClient>(s.port(), i % 2 ? ann.token : bob.token));
    ASSERT_TRUE(open.back()->next("sync"));
  }
  dm(s, ann, bob, "still here");
  int status = s.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Realtime, BeyondTheKeptEventsTheClientIsToldToReload) {
  Service s({"--replay-events", "3"});
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  std::int64_t seen;
  {
    WsClient bobWs(s.port(), bob.token);
    seen = syncSeq(bobWs);
  }
  for (int i = 0; i < 4; ++i) dm(s, ann, bob, "m" + std::to_string(i));
  {
    WsClient back(s.port(), bob.token, seen);
    EXPECT_EQ(syncSeq(back, true), seen + 4);
    EXPECT_FALSE(back.next("dm", std::chrono::milliseconds(300))) << "no partial replay";
  }
  WsClient fromFuture(s.port(), bob.token, seen + 100);
  EXPECT_EQ(syncSeq(fromFuture, true), seen + 4) << "a number the service never gave";
  WsClient fresh(s.port(), bob.token);
  EXPECT_EQ(syncSeq(fresh), seen + 4) << "no number named: nothing to reload";
}

// The numbering and the kept events outlive a restart of the service.
TEST(Realtime, ResumeAcrossARestart) {
  Service first;
  auto ann = player(first, "ann"), bob = player(first, "bob");
  befriend(first, ann, bob);
  std::int64_t seen;
  {
    WsClient bobWs(first.port(), bob.token);
    seen = syncSeq(bobWs);
  }
  EXPECT_EQ(WEXITSTATUS(first.terminate()), 0);
  Service keep({}, {}, first.dataDir());
  std::string id = dm(keep, ann, bob, "while you were away");
  WsClient back(keep.port(), bob.token, seen);
  auto m = back.next("dm");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["message"]["id"], id);
  EXPECT_EQ(syncSeq(back), seen + 1);
}

// A send tried again with the same client id (its answer was lost) is stored and announced once.
TEST(Realtime, RetriedSendIsStoredOnce) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat");
  befriend(s, ann, bob);
  befriend(s, ann, cat);
  WsClient bobWs(s.port(), bob.token);
  syncSeq(bobWs);

  auto a = dm(s, ann, bob, "once", "c-123");
  auto b = dm(s, ann, bob, "once", "c-123");
  EXPECT_EQ(a, b);
  auto echo = bobWs.next("dm");
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["message"]["clientId"], "c-123");
  EXPECT_FALSE(bobWs.next("dm", std::chrono::milliseconds(300))) << "announced once";
  EXPECT_EQ(s.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"].size(), 1u);
  // The id is the sender's: Bob may use the same one, and Ann another message gets another.
  EXPECT_NE(dm(s, bob, ann, "mine", "c-123"), a);
  EXPECT_NE(dm(s, ann, bob, "once", "c-124"), a);
  EXPECT_EQ(s.call("POST", "/dm/" + cat.id, json{{"text", "x"}, {"clientId", "c-123"}}, ann.token).status, 409);
  for (const json& bad : {json(""), json(12), json(std::string(65, 'a')), json("a b"), json("ü")})
    EXPECT_EQ(s.call("POST", "/dm/" + bob.id, json{{"text", "x"}, {"clientId", bad}}, ann.token).status, 400) << bad;

  auto g = s.call("POST", "/groups", json{{"name", "Raid"}, {"memberIds", {bob.id, cat.id}}}, ann.token);
  std::string group = g.data["group"]["id"];
  json body{{"text", "all"}, {"clientId", "g-1"}};
  auto g1 = s.call("POST", "/groups/" + group + "/messages", body, ann.token);
  auto g2 = s.call("POST", "/groups/" + group + "/messages", body, ann.token);
  ASSERT_EQ(g1.status, 200) << g1.body;
  EXPECT_EQ(g1.data["message"]["id"], g2.data["message"]["id"]);
  EXPECT_EQ(s.call("GET", "/groups/" + group + "/messages", std::nullopt, cat.token).data["messages"].size(), 1u);
  ASSERT_TRUE(bobWs.next("group_message"));
  EXPECT_FALSE(bobWs.next("group_message", std::chrono::milliseconds(300)));
}

// A database from before the event numbers and client ids keeps its messages when it is upgraded.
TEST(Realtime, UpgradeKeepsEarlierMessages) {
  Service first;
  auto ann = player(first, "ann"), bob = player(first, "bob");
  befriend(first, ann, bob);
  std::string old = dm(first, ann, bob, "from the old days");
  std::string dataDir = first.dataDir();
  std::string database = first.database();
  EXPECT_EQ(WEXITSTATUS(first.terminate()), 0);
  {
    // Back to the schema before: without the new tables and columns.
    hinto::store::Db db(database);
    db.exec("DROP INDEX direct_messages_client");
    db.exec("DROP INDEX group_messages_client");
    db.exec("ALTER TABLE direct_messages DROP COLUMN client_id");
    db.exec("ALTER TABLE group_messages DROP COLUMN client_id");
    db.exec("DROP TABLE user_events");
    db.exec("DROP TABLE event_counters");
    db.exec(onServer() ? "UPDATE schema_versions SET version=2 WHERE component='social'"
                       : "UPDATE social_schema SET version=2");
  }
  Service again({}, {}, dataDir);
  auto list = again.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], old);
  EXPECT_TRUE(list[0]["clientId"].is_null());
  EXPECT_EQ(dm(again, ann, bob, "new", "n-1"), dm(again, ann, bob, "new", "n-1"));
  WsClient bobWs(again.port(), bob.token);
  // Bob's read of the conversation (its count cleared on his devices), then the new message.
  EXPECT_EQ(syncSeq(bobWs), 2);
}
