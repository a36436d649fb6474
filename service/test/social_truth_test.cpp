// What the service holds true for the social features whatever the client does: unread counts,
// sessions that end with their sockets, and blocks that hold in groups and reactions.
#include <gtest/gtest.h>

#include "social_support.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

namespace {

std::string secondSession(Service& s, const Player& p) {
  auto r = s.call("POST", "/auth/login", json{{"email", p.name + "@example.com"}, {"password", "correct horse"}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  return r.data["token"];
}

json unreadOf(Service& s, const Player& p) { return s.call("GET", "/dm/unread", std::nullopt, p.token).data["counts"]; }

json groupRow(Service& s, const Player& p, const std::string& groupId) {
  for (auto& g : s.call("GET", "/groups", std::nullopt, p.token).data["groups"])
    if (g["id"] == groupId) return g;
  return json::object();
}

std::string makeGroup(Service& s, const Player& owner, const std::vector<std::string>& members) {
  auto r = s.call("POST", "/groups", json{{"name", "Raid night"}, {"memberIds", members}}, owner.token);
  if (r.status != 200) throw std::runtime_error("group failed: " + r.body);
  return r.data["group"]["id"];
}

// Waits until the socket has handled everything sent before: a typing signal to a friend is
// handled after them, in order, and comes out at the friend's socket.
void drained(WsClient& from, const Player& to, WsClient& toWs) {
  from.send({{"type", "typing"}, {"to", to.id}});
  ASSERT_TRUE(toWs.next("typing"));
}

}  // namespace

TEST(SocialTruth, DirectMessagesReadLiveStayReadWithOrWithoutReceipts) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  WsClient annWs(s.port(), ann.token), annOther(s.port(), secondSession(s, ann));
  WsClient bobWs(s.port(), bob.token);

  ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "one"}}, bob.token).status, 200);
  ASSERT_TRUE(annOther.next("dm"));
  EXPECT_EQ(unreadOf(s, ann)[bob.id], 1);

  // Receipts off: the count goes on every device, the sender learns nothing.
  annWs.send({{"type", "read"}, {"from", bob.id}, {"receipt", false}});
  auto cleared = annOther.next("unread_cleared");
  ASSERT_TRUE(cleared) << "the other device hears of the read";
  EXPECT_EQ((*cleared)["userId"], bob.id);
  EXPECT_TRUE(unreadOf(s, ann).empty()) << "a restart finds nothing unread";
  drained(annWs, bob, bobWs);
  EXPECT_FALSE(bobWs.next("read", std::chrono::milliseconds(300))) << "no receipt with receipts off";
  auto history = s.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"];
  EXPECT_EQ(history[0]["read"], false);

  // Receipts on: the same, and the sender sees the message read.
  ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "two"}}, bob.token).status, 200);
  EXPECT_EQ(unreadOf(s, ann)[bob.id], 1);
  annWs.send({{"type", "read"}, {"from", bob.id}});
  auto receipt = bobWs.next("read");
  ASSERT_TRUE(receipt);
  EXPECT_EQ((*receipt)["by"], ann.id);
  EXPECT_TRUE(annOther.next("unread_cleared"));
  EXPECT_TRUE(unreadOf(s, ann).empty());

  // Opening the conversation on one device clears the badge of the other.
  ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "three"}}, bob.token).status, 200);
  ASSERT_EQ(s.call("GET", "/dm/" + bob.id, std::nullopt, ann.token).status, 200);
  auto opened = annOther.until("unread_cleared", [&](const json& m) { return m["userId"] == bob.id; });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(unreadOf(s, ann).empty());
}

TEST(SocialTruth, GroupMessagesReadLiveStayRead) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  auto gid = makeGroup(s, ann, {bob.id});
  WsClient bobWs(s.port(), bob.token), bobOther(s.port(), secondSession(s, bob));

  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(s.call("POST", "/groups/" + gid + "/messages", json{{"text", "msg"}, {"mentions", {bob.id}}}, ann.token).status,
              200);
  EXPECT_EQ(groupRow(s, bob, gid)["unread"], 3);
  EXPECT_EQ(groupRow(s, bob, gid)["mentionUnread"], 3);

  bobWs.send({{"type", "group_read"}, {"groupId", gid}});
  auto cleared = bobOther.next("unread_cleared");
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["groupId"], gid);
  EXPECT_EQ(groupRow(s, bob, gid)["unread"], 0);
  EXPECT_EQ(groupRow(s, bob, gid)["mentionUnread"], 0);

  // A marker for a group the player is not in changes nothing and tells nobody.
  auto cat = player(s, "cat");
  WsClient catWs(s.port(), cat.token);
  catWs.send({{"type", "group_read"}, {"groupId", gid}});
  ASSERT_EQ(s.call("POST", "/groups/" + gid + "/messages", json{{"text", "after"}}, ann.token).status, 200);
  EXPECT_EQ(groupRow(s, bob, gid)["unread"], 1);
  EXPECT_FALSE(catWs.next("unread_cleared", std::chrono::milliseconds(300)));
}

TEST(SocialTruth, CountsOfConversationsThePlayerCannotOpenAreDropped) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat"), dan = player(s, "dan");
  befriend(s, ann, bob);
  befriend(s, ann, cat);
  befriend(s, ann, dan);
  auto gid = makeGroup(s, bob, {ann.id, cat.id});
  for (auto* from : {&bob, &cat, &dan})
    ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "hi"}}, from->token).status, 200);
  ASSERT_EQ(s.call("POST", "/groups/" + gid + "/messages", json{{"text", "hi"}}, bob.token).status, 200);
  EXPECT_EQ(unreadOf(s, ann).size(), 3u);
  EXPECT_EQ(groupRow(s, ann, gid)["unread"], 1);

  WsClient annWs(s.port(), ann.token);
  // bob ends the friendship, cat blocks ann; ann leaves the group. Each drops its count live too.
  auto friendship = [&](const Player& viewer, const Player& other) {
    for (auto& f : s.call("GET", "/friends", std::nullopt, viewer.token).data["friends"])
      if (f["userId"] == other.id) return f["id"].get<std::string>();
    return std::string();
  };
  ASSERT_EQ(s.call("DELETE", "/friends/" + friendship(bob, ann), std::nullopt, bob.token).status, 200);
  EXPECT_TRUE(annWs.until("unread_cleared", [&](const json& m) { return m["userId"] == bob.id; }));
  ASSERT_EQ(s.call("POST", "/block/" + ann.id, json::object(), cat.token).status, 200);
  EXPECT_TRUE(annWs.until("unread_cleared", [&](const json& m) { return m["userId"] == cat.id; }));
  ASSERT_EQ(s.call("POST", "/groups/" + gid + "/leave", json::object(), ann.token).status, 200);
  EXPECT_TRUE(annWs.until("unread_cleared", [&](const json& m) { return m["groupId"] == gid; }));

  auto counts = unreadOf(s, ann);
  EXPECT_EQ(counts.size(), 1u) << counts.dump();
  EXPECT_EQ(counts[dan.id], 1) << "a friend's count stays";
  EXPECT_TRUE(groupRow(s, ann, gid).empty());

  // Friends again: the messages are readable again, and so they count again.
  befriend(s, ann, bob);
  EXPECT_EQ(unreadOf(s, ann)[bob.id], 1);
}

TEST(SocialTruth, SessionsEndWithTheirSockets) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  std::string laptop = secondSession(s, ann), phone = secondSession(s, ann);
  WsClient here(s.port(), ann.token), laptopWs(s.port(), laptop), phoneWs(s.port(), phone);
  WsClient bobWs(s.port(), bob.token);
  ASSERT_TRUE(here.connected() && laptopWs.connected() && phoneWs.connected());

  // Signing out ends that session and its socket; the others stay.
  ASSERT_EQ(s.call("POST", "/auth/logout", json::object(), phone).status, 200);
  EXPECT_TRUE(phoneWs.closed());
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, phone).status, 401);
  WsClient phoneAgain(s.port(), phone);
  EXPECT_FALSE(phoneAgain.connected());

  // A password change revokes every other session, and their sockets close at once.
  auto changed = s.call("POST", "/auth/change-password",
                        json{{"currentPassword", "correct horse"}, {"newPassword", "battery staple 2"}}, ann.token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(laptopWs.closed());
  EXPECT_FALSE(here.closed(std::chrono::milliseconds(300))) << "the session that changed it stays";
  ASSERT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "still here?"}}, bob.token).status, 200);
  EXPECT_TRUE(here.next("dm"));
  WsClient laptopAgain(s.port(), laptop);
  EXPECT_FALSE(laptopAgain.connected());
  EXPECT_FALSE(phoneWs.next("dm", std::chrono::milliseconds(300)));
  EXPECT_FALSE(laptopWs.next("dm", std::chrono::milliseconds(300)));
}

TEST(SocialTruth, BlocksHoldInGroupsAndReactions) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat");
  befriend(s, ann, bob);
  befriend(s, ann, cat);
  auto gid = makeGroup(s, ann, {bob.id, cat.id});
  auto old = s.call("POST", "/groups/" + gid + "/messages", json{{"text", "before the block"}}, cat.token);
  ASSERT_EQ(old.status, 200);
  befriend(s, bob, cat);
  auto dmOld = s.call("POST", "/dm/" + bob.id, json{{"text", "old dm"}}, cat.token);
  ASSERT_EQ(dmOld.status, 200);
  s.call("POST", "/groups/" + gid + "/read", json::object(), bob.token);

  ASSERT_EQ(s.call("POST", "/block/" + bob.id, json::object(), cat.token).status, 200);
  WsClient catWs(s.port(), cat.token), annWs(s.port(), ann.token);

  // bob's posts and mentions still reach cat's group, muted; ann hears them as usual.
  auto post = s.call("POST", "/groups/" + gid + "/messages", json{{"text", "@cat hi"}, {"mentions", {cat.id}}}, bob.token);
  ASSERT_EQ(post.status, 200);
  auto toCat = catWs.next("group_message");
  ASSERT_TRUE(toCat);
  EXPECT_EQ((*toCat)["muted"], true);
  auto toAnn = annWs.next("group_message");
  ASSERT_TRUE(toAnn);
  EXPECT_FALSE(toAnn->contains("muted"));
  EXPECT_EQ(groupRow(s, cat, gid)["unread"], 0) << "nor counted when cat starts again";
  EXPECT_EQ(groupRow(s, cat, gid)["mentionUnread"], 0);
  ASSERT_EQ(s.call("POST", "/groups/" + gid + "/messages", json{{"text", "@cat"}, {"mentions", {cat.id}}}, ann.token).status,
            200);
  EXPECT_EQ(groupRow(s, cat, gid)["unread"], 1);
  EXPECT_EQ(groupRow(s, cat, gid)["mentionUnread"], 1);

  // bob cannot react to cat's old messages, in the group or in their old conversation.
  std::string groupOld = old.data["message"]["id"], directOld = dmOld.data["message"]["id"];
  auto react = s.call("POST", "/group-message/" + groupOld + "/react", json{{"emoji", "👍"}}, bob.token);
  EXPECT_EQ(react.status, 403) << react.body;
  react = s.call("POST", "/dm/message/" + directOld + "/react", json{{"emoji", "👍"}}, bob.token);
  EXPECT_EQ(react.status, 403) << react.body;
  EXPECT_FALSE(catWs.next("group_reaction", std::chrono::milliseconds(300)));
  EXPECT_EQ(s.call("POST", "/group-message/" + groupOld + "/react", json{{"emoji", "👍"}}, ann.token).status, 200)
      << "others still react";

  // Unblocked: everything counts again.
  s.call("DELETE", "/block/" + bob.id, std::nullopt, cat.token);
  EXPECT_EQ(s.call("POST", "/group-message/" + groupOld + "/react", json{{"emoji", "🔥"}}, bob.token).status, 200);
}
