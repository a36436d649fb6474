// Direct messages, groups and message images against the real service: order, durability,
// realtime events and who may do what.
#include <gtest/gtest.h>

#include "social_support.hpp"
#include "support.hpp"
#include "ws_client.hpp"

using namespace hinto::test;

namespace {
// The reply is const, so a missing key is not created on lookup: the member has to be in the
// answer, which is why most callers assert status 200 first.
std::string id(const Response& r, const char* member) { return r.data[member]["id"]; }
}  // namespace

// Follows one conversation from the first live message to a restart. Later steps rely on the ids
// and counts built up by earlier ones, so moving a step changes the numbers expected after it.
TEST(Messages, DirectConversationLiveAndDurable) {
  // This object lives to the end of the test, since the second service below is started on its
  // data directory.
  auto dir = std::make_unique<Service>();
  Service& s = *dir;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  // Both sockets are open before anything is sent, because bob is expected to hear the very first
  // message live.
  WsClient bobWs(s.port(), bob.token), annWs(s.port(), ann.token);

  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    // The padding is deliberate: "  msg 7 " goes in and "msg 7" is expected back, so this also
    // checks that the text is trimmed.
    auto r = s.call("POST", "/dm/" + bob.id, json{{"text", "  msg " + std::to_string(i) + " "}}, ann.token);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(id(r, "message"));
  }
  for (int i = 0; i < 60; ++i) {  // live, in the order they were stored
    auto m = bobWs.next("dm");
    ASSERT_TRUE(m) << i;
    EXPECT_EQ((*m)["message"]["id"], ids[i]);
    EXPECT_EQ((*m)["message"]["text"], "msg " + std::to_string(i));
  }
  // Counts are keyed by the sender's id. Live delivery over the socket does not count as reading,
  // so all 60 are still unread here.
  EXPECT_EQ(s.call("GET", "/dm/unread", std::nullopt, bob.token).data["counts"][ann.id], 60);

  // A page holds the newest messages, oldest first. With 60 stored and a limit of 50, it runs from
  // ids[10] to ids[59].
  auto page = s.call("GET", "/dm/" + ann.id + "?limit=50", std::nullopt, bob.token).data["messages"];
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(page[0]["id"], ids[10]);
  EXPECT_EQ(page[49]["id"], ids[59]);
  // The before bound is exclusive: ids[10] opened the previous page and is not repeated, which
  // leaves ids[0] to ids[9], ten messages.
  auto older = s.call("GET", "/dm/" + ann.id + "?limit=50&before=" + ids[10], std::nullopt, bob.token).data["messages"];
  ASSERT_EQ(older.size(), 10u);
  EXPECT_EQ(older[0]["id"], ids[0]);
  EXPECT_TRUE(s.call("GET", "/dm/unread", std::nullopt, bob.token).data["counts"].empty())
      << "opening the conversation clears the count";
  EXPECT_EQ(page[49]["read"], false) << "but sends no read receipt by itself";

  // Reading is reported over the socket, naming the player whose messages were read. Waiting for
  // ann's event before the next GET keeps that request from overtaking the socket message.
  bobWs.send({{"type", "read"}, {"from", ann.id}});
  auto read = annWs.next("read");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["by"], bob.id);
  // A limit of 1 gives the newest message, ids[59], now seen from the sender's side.
  EXPECT_EQ(s.call("GET", "/dm/" + bob.id + "?limit=1", std::nullopt, ann.token).data["messages"][0]["read"], true);

  // The client names the receiver in "to"; the service passes the event on with the sender in
  // "from".
  bobWs.send({{"type", "typing"}, {"to", ann.id}});
  auto typing = annWs.next("typing");
  ASSERT_TRUE(typing);
  EXPECT_EQ((*typing)["from"], bob.id);

  // Reactions toggle; both sides see the full list.
  auto r1 = s.call("POST", "/dm/message/" + ids[59] + "/react", json{{"emoji", "🔥"}}, bob.token);
  ASSERT_EQ(r1.status, 200) << r1.body;
  EXPECT_EQ(r1.data["reactions"].size(), 1u);
  auto live = annWs.next("dm_reaction");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["messageId"], ids[59]);
  EXPECT_EQ((*live)["reactions"][0]["emoji"], "🔥");
  // The same emoji from the same player a second time takes the reaction back, so the list goes
  // from one entry to none.
  EXPECT_TRUE(s.call("POST", "/dm/message/" + ids[59] + "/react", json{{"emoji", "🔥"}}, bob.token).data["reactions"].empty());
  EXPECT_EQ(s.call("POST", "/dm/message/" + ids[59] + "/react", json{{"emoji", "💩"}}, bob.token).status, 400);

  // Only the sender deletes; the deletion reaches the other side.
  EXPECT_EQ(s.call("DELETE", "/dm/message/" + ids[58], std::nullopt, bob.token).status, 403);
  // Bob's refused attempt must have left the message in place, or ann's own deletion could not
  // succeed.
  ASSERT_EQ(s.call("DELETE", "/dm/message/" + ids[58], std::nullopt, ann.token).status, 200);
  auto gone = bobWs.next("dm_deleted");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["messageId"], ids[58]);

  // An image: stored, served to both with its type, refused when it is not a whole JPEG.
  std::string jpeg = jpegDataUrl();
  // Empty text is accepted when an image comes with it; blank text alone is refused further down.
  // This is the 61st message of the conversation and the only one from bob.
  auto withImage = s.call("POST", "/dm/" + ann.id, json{{"text", ""}, {"image", jpeg}}, bob.token);
  ASSERT_EQ(withImage.status, 200) << withImage.body;
  std::string url = withImage.data["message"]["imageUrl"];
  for (auto* t : {&ann.token, &bob.token}) {
    auto img = s.call("GET", url, std::nullopt, *t);
    EXPECT_EQ(img.status, 200);
    EXPECT_EQ(img.headers["content-type"], "image/jpeg");
    // A JPEG starts with the bytes FF D8 FF, so this shows that decoded image data is served and
    // not the data URL that was posted.
    EXPECT_EQ(img.body.substr(0, 3), std::string("\xFF\xD8\xFF"));
  }
  std::string truncated = jpeg.substr(0, jpeg.size() / 2);
  truncated.resize(truncated.size() - truncated.size() % 4);
  for (const std::string& bad : {std::string("data:image/png;base64,iVBORw0KGgo="), std::string("data:image/jpeg;base64,!!!"),
                                 std::string("data:image/jpeg;base64,SGVsbG8gd29ybGQ="), truncated}) {
    // The text "x" is valid by itself, so the 400 has to come from the image.
    auto r = s.call("POST", "/dm/" + ann.id, json{{"text", "x"}, {"image", bad}}, bob.token);
    EXPECT_EQ(r.status, 400) << bad.substr(0, 40) << " " << r.body;
  }
  EXPECT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", std::string(2001, 'x')}}, bob.token).status, 400);
  // Three spaces are trimmed to nothing, and there is no image to carry the message.
  EXPECT_EQ(s.call("POST", "/dm/" + ann.id, json{{"text", "   "}}, bob.token).status, 400);
  // A limit that is too large is refused, not lowered to the maximum; the next successful request
  // shows that 100 is accepted.
  EXPECT_EQ(s.call("GET", "/dm/" + ann.id + "?limit=500", std::nullopt, bob.token).status, 400);
  EXPECT_EQ(s.call("GET", "/dm/" + ann.id + "?before=nope", std::nullopt, bob.token).status, 400);
  // 60 messages from ann plus bob's image make 61. The deleted ids[58] is still counted because it
  // keeps its place in the list.
  auto count = s.call("GET", "/dm/" + ann.id + "?limit=100", std::nullopt, bob.token).data["messages"].size();
  EXPECT_EQ(count, 61u) << "nothing half-stored by the refusals";

  // Durable across a restart, in the same order.
  int status = s.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The tokens issued by the first process are used again without a new login, so sessions have to
  // survive the restart too.
  Service again({}, {}, s.dataDir());
  auto after = again.call("GET", "/dm/" + ann.id + "?limit=100", std::nullopt, bob.token).data["messages"];
  ASSERT_EQ(after.size(), 61u);
  // Entries 0 to 57 are untouched. Entry 58 is the deleted one, which stays as a placeholder with
  // its flag set and its text emptied.
  for (int i = 0; i < 58; ++i) EXPECT_EQ(after[i]["id"], ids[i]);
  EXPECT_EQ(after[58]["deleted"], true);
  EXPECT_EQ(after[58]["text"], "");
  EXPECT_EQ(again.call("GET", url, std::nullopt, ann.token).status, 200);
}

// A socket is subscribed before its handshake is answered: what is sent to the player once the
// socket is open reaches it, however soon.
TEST(Messages, EventsRightAfterTheHandshakeArrive) {
  auto dir = std::make_unique<Service>();
  Service& s = *dir;
  auto ann = player(s, "ann"), bob = player(s, "bob");
  befriend(s, ann, bob);
  // Each pass opens a new socket and sends at once, so a gap between handshake and subscription
  // gets twenty chances to show.
  for (int i = 0; i < 20; ++i) {
    WsClient bobWs(s.port(), bob.token);
    ASSERT_TRUE(bobWs.connected());
    auto r = s.call("POST", "/dm/" + bob.id, json{{"text", "hello " + std::to_string(i)}}, ann.token);
    ASSERT_EQ(r.status, 200) << r.body;
    // Matching on the id of the message just stored keeps any other "dm" event from passing for
    // it.
    auto m = bobWs.until("dm", [&](const json& e) { return e["message"]["id"] == id(r, "message"); });
    ASSERT_TRUE(m) << "socket " << i;
  }
}

// Ann is a friend of bob and cat, but dan is nobody's friend, so he serves as the refused member
// and as the mention that is dropped. Bob and cat are not friends and still share the group.
TEST(Messages, GroupLifeAndEvents) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), cat = player(s, "cat"), dan = player(s, "dan");
  befriend(s, ann, bob);
  befriend(s, ann, cat);
  WsClient bobWs(s.port(), bob.token), catWs(s.port(), cat.token);

  // Bob is a valid member, so the one-letter name is what gets refused. The next call turns this
  // round, with a good name and no members.
  EXPECT_EQ(s.call("POST", "/groups", json{{"name", "x"}, {"memberIds", {bob.id}}}, ann.token).status, 400);
  EXPECT_EQ(s.call("POST", "/groups", json{{"name", "Raid"}, {"memberIds", json::array()}}, ann.token).status, 400);
  EXPECT_EQ(s.call("POST", "/groups", json{{"name", "Raid"}, {"memberIds", {dan.id}}}, ann.token).status, 400)
      << "only friends";
  // Outer spaces are removed and inner runs become one space. Ann is not in memberIds but is added
  // as the owner, which makes three members.
  auto created = s.call("POST", "/groups", json{{"name", "  Raid   night "}, {"memberIds", {bob.id, cat.id}}}, ann.token);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string g = id(created, "group");
  EXPECT_EQ(created.data["group"]["name"], "Raid night");
  EXPECT_EQ(created.data["group"]["owner"], ann.id);
  EXPECT_EQ(created.data["group"]["members"].size(), 3u);
  ASSERT_TRUE(bobWs.next("group_update"));

  auto m1 = s.call("POST", "/groups/" + g + "/messages", json{{"text", "hi @bob"}, {"mentions", {bob.id, dan.id}}}, ann.token);
  ASSERT_EQ(m1.status, 200) << m1.body;
  EXPECT_EQ(m1.data["message"]["mentions"], json({bob.id})) << "non-members are dropped";
  auto live = bobWs.next("group_message");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["groupId"], g);
  EXPECT_EQ((*live)["message"]["fromName"], ann.name);
  auto groups = s.call("GET", "/groups", std::nullopt, bob.token).data["groups"];
  EXPECT_EQ(groups[0]["unread"], 1);
  EXPECT_EQ(groups[0]["mentionUnread"], 1);
  // Cat was not mentioned, so her mention count stays at 0 although the same message reached her
  // group.
  EXPECT_EQ(s.call("GET", "/groups", std::nullopt, cat.token).data["groups"][0]["mentionUnread"], 0);
  s.call("POST", "/groups/" + g + "/read", json::object(), bob.token);
  EXPECT_EQ(s.call("GET", "/groups", std::nullopt, bob.token).data["groups"][0]["unread"], 0);

  // A reply quotes the stored message, whatever the client claims.
  std::string first = id(m1, "message");
  auto reply = s.call("POST", "/groups/" + g + "/messages",
                      json{{"text", "yo"}, {"replyTo", {{"id", first}, {"fromName", "forged"}, {"text", "forged"}}}}, bob.token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.data["message"]["replyTo"]["fromName"], ann.name);
  EXPECT_EQ(reply.data["message"]["replyTo"]["text"], "hi @bob");

  catWs.send({{"type", "group_typing"}, {"groupId", g}});
  auto typing = bobWs.next("group_typing");
  ASSERT_TRUE(typing);
  EXPECT_EQ((*typing)["fromName"], cat.name);

  // Cat pins and bob unpins, and neither owns the group: pinning is open to ordinary members.
  auto pinned = s.call("POST", "/groups/" + g + "/pin", json{{"messageId", first}}, cat.token);
  ASSERT_EQ(pinned.status, 200) << pinned.body;
  EXPECT_EQ(pinned.data["group"]["pinned"]["id"], first);
  EXPECT_TRUE(s.call("POST", "/groups/" + g + "/unpin", json::object(), bob.token).data["group"]["pinned"].is_null());

  auto react = s.call("POST", "/group-message/" + first + "/react", json{{"emoji", "👍"}}, cat.token);
  ASSERT_EQ(react.status, 200);
  auto reaction = bobWs.next("group_reaction");
  ASSERT_TRUE(reaction);
  EXPECT_EQ((*reaction)["reactions"][0]["emoji"], "👍");
  // Bob is a member and may know the message exists, so he gets 403 where an outsider gets 404.
  // Ann is both sender and owner, so her success does not tell which of the two gives the right.
  EXPECT_EQ(s.call("DELETE", "/group-message/" + first, std::nullopt, bob.token).status, 403);
  ASSERT_EQ(s.call("DELETE", "/group-message/" + first, std::nullopt, ann.token).status, 200);
  ASSERT_TRUE(bobWs.next("group_deleted"));

  // Owner's rights.
  EXPECT_EQ(s.call("PATCH", "/groups/" + g, json{{"name", "Mine"}}, bob.token).status, 403);
  auto renamed = s.call("PATCH", "/groups/" + g, json{{"name", "Dungeon"}}, ann.token);
  EXPECT_EQ(renamed.data["group"]["name"], "Dungeon");
  // The owner cannot be taken out through the member list, not even by herself.
  EXPECT_EQ(s.call("DELETE", "/groups/" + g + "/members/" + ann.id, std::nullopt, ann.token).status, 400);
  auto removed = s.call("DELETE", "/groups/" + g + "/members/" + cat.id, std::nullopt, ann.token);
  EXPECT_EQ(removed.data["group"]["members"].size(), 2u);
  while (catWs.next("group_update", std::chrono::milliseconds(0))) {
  }
  EXPECT_TRUE(s.call("GET", "/groups", std::nullopt, cat.token).data["groups"].empty());
  // Once removed, cat gets the same 404 as for a group that does not exist.
  EXPECT_EQ(s.call("GET", "/groups/" + g + "/messages", std::nullopt, cat.token).status, 404);
  EXPECT_EQ(s.call("POST", "/groups/" + g + "/members", json{{"userId", cat.id}}, ann.token).status, 200);
  auto history = s.call("GET", "/groups/" + g + "/messages", std::nullopt, cat.token).data["messages"];
  // A returning member sees what was written before she was added: ann's deleted message, which
  // keeps its entry, and bob's reply.
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(s.call("GET", "/groups", std::nullopt, cat.token).data["groups"][0]["unread"], 0)
      << "a newcomer starts with nothing unread";

  ASSERT_EQ(s.call("POST", "/groups/" + g + "/leave", json::object(), bob.token).status, 200);
  EXPECT_EQ(s.call("GET", "/groups/" + g + "/messages", std::nullopt, bob.token).status, 404);
  // Cat is a member again at this point, so her empty list afterwards comes from the deletion of
  // the group and not from her earlier removal.
  ASSERT_EQ(s.call("DELETE", "/groups/" + g, std::nullopt, ann.token).status, 200);
  EXPECT_TRUE(s.call("GET", "/groups", std::nullopt, cat.token).data["groups"].empty());
}

// A third player reaches nothing of a conversation or group that is not theirs, and every answer
// they get is the same as for an id that does not exist.
TEST(Messages, OutsiderGetsNothing) {
  Service s;
  auto ann = player(s, "ann"), bob = player(s, "bob"), eve = player(s, "eve");
  befriend(s, ann, bob);
  std::string dm = id(s.call("POST", "/dm/" + bob.id, json{{"text", "secret"}, {"image", jpegDataUrl()}}, ann.token), "message");
  // Image addresses are taken from bob's view, so the requests eve makes below aim at images that
  // exist and that a member can find.
  std::string image = s.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"][0]["imageUrl"];
  std::string g = id(s.call("POST", "/groups", json{{"name", "Club"}, {"memberIds", {bob.id}}}, ann.token), "group");
  std::string gm = id(s.call("POST", "/groups/" + g + "/messages", json{{"text", "inner"}, {"image", jpegDataUrl()}}, ann.token), "message");
  std::string gImage = s.call("GET", "/groups/" + g + "/messages", std::nullopt, bob.token).data["messages"][0]["imageUrl"];

  struct Case {
    const char* method;
    std::string path;
    std::optional<json> body;
  };
  // The ids are real and the bodies well formed, so a 404 here reflects that eve has no access and
  // not a mistake in the request.
  const std::vector<Case> cases = {
      {"GET", "/dm/" + bob.id, std::nullopt},
      {"POST", "/dm/message/" + dm + "/react", json{{"emoji", "👍"}}},
      {"DELETE", "/dm/message/" + dm, std::nullopt},
      {"GET", image, std::nullopt},
      {"GET", gImage, std::nullopt},
      {"PATCH", "/groups/" + g, json{{"name", "Mine now"}}},
      {"DELETE", "/groups/" + g, std::nullopt},
      {"POST", "/groups/" + g + "/members", json{{"userId", eve.id}}},
      {"DELETE", "/groups/" + g + "/members/" + bob.id, std::nullopt},
      {"POST", "/groups/" + g + "/leave", json::object()},
      {"GET", "/groups/" + g + "/messages", std::nullopt},
      {"POST", "/groups/" + g + "/messages", json{{"text", "let me in"}}},
      {"POST", "/groups/" + g + "/pin", json{{"messageId", gm}}},
      {"POST", "/groups/" + g + "/unpin", json::object()},
      {"POST", "/groups/" + g + "/read", json::object()},
      {"POST", "/group-message/" + gm + "/react", json{{"emoji", "👍"}}},
      {"DELETE", "/group-message/" + gm, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body, eve.token);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " " << r.body;
    // Comparing the whole body matters: a different wording would tell eve that the id exists even
    // with the same status.
    EXPECT_EQ(r.body, R"({"error":"Not found."})") << c.method << " " << c.path;
  }
  EXPECT_EQ(s.call("POST", "/dm/" + bob.id, json{{"text", "hi"}}, eve.token).status, 403) << "not a friend";
  // Nothing changed for the members.
  EXPECT_EQ(s.call("GET", "/groups", std::nullopt, bob.token).data["groups"][0]["name"], "Club");
  // One message means that eve's "let me in" was not stored.
  EXPECT_EQ(s.call("GET", "/groups/" + g + "/messages", std::nullopt, bob.token).data["messages"].size(), 1u);
  EXPECT_EQ(s.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"][0]["deleted"], false);
}
