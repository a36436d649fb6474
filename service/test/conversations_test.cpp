// Conversation history against the real service: listing order, search, game filter, reading,
// renaming, pinning, deletion and the latest conversation.
#include <gtest/gtest.h>

#include "support.hpp"

using hinto::test::events;
using hinto::test::json;
using hinto::test::Service;

namespace {

// Starts a new conversation with a single question and returns the id that the service gives it. A
// failed request throws, because gtest's ASSERT macros cannot be used in a function that returns a
// value. An empty game leaves gameContext out of the body altogether.
std::string ask(Service& s, const std::string& token, const std::string& q, const std::string& game,
                const json& extra = json::object()) {
  json body{{"messages", {{{"role", "user"}, {"content", q}}}}, {"spoilerLevel", "hint"}, {"lang", "en"}};
  if (!game.empty()) body["gameContext"] = game;
  // update replaces top-level keys that are already there, so a test can pass its own spoilerLevel
  // in place of "hint" as well as add an image.
  body.update(extra);
  auto r = s.call("POST", "/chat", body, token);
  if (r.status != 200) throw std::runtime_error("chat failed: " + r.body);
  // The first event of the stream carries the new id; at(0) throws if the answer held no events.
  return events(r.body).at(0)["conversationId"];
}

// Keeps the order of the answer, so comparing the result with a vector checks the sorting as well
// as the set of conversations.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (auto& c : list["conversations"]) out.push_back(c["id"]);
  return out;
}

}  // namespace

TEST(Conversations, ListSearchFilterAndPinOrder) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // Two lines on purpose: only the first becomes the title, so the word "glows" can be found only
  // in the message text. That separates the two kinds of search match below.
  std::string c1 = ask(s, t, "Where is the sword?\nIt glows blue in the trailer", "Elden Ring");
  std::string c2 = ask(s, t, "How do I beat Margit?", "Elden Ring");
  // The percent sign and the capital umlauts are there for the wildcard and letter-case searches
  // further down.
  std::string c3 = ask(s, t, "Best 100% route past the Ärger-Tür?", "Hollow Knight");

  auto all = s.call("GET", "/conversations", std::nullopt, t);
  ASSERT_EQ(all.status, 200);
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the commas
  // inside the braces.
  EXPECT_EQ(ids(all.data), (std::vector<std::string>{c3, c2, c1})) << "newest first";
  for (auto& c : all.data["conversations"]) {
    EXPECT_TRUE(c["title"].is_string());
    EXPECT_EQ(c["pinned"], false);
    std::string at = c["lastMessageAt"];
    // 10 characters of date, the T, 12 of time with milliseconds and the Z make 24.
    EXPECT_EQ(at.size(), 24u) << at;  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(at.back(), 'Z');
  }
  // Index 2 is c1, the oldest of the three in a newest-first list.
  EXPECT_EQ(all.data["conversations"][2]["title"], "Where is the sword?") << "the title is the first line";

  // Pinning lifts the oldest conversation above the two newer ones, which keep their own order. c1
  // stays pinned for the rest of the test, so it leads each search result it appears in.
  ASSERT_EQ(s.call("PATCH", "/conversations/" + c1, json{{"pinned", true}}, t).status, 200);
  EXPECT_EQ(ids(s.call("GET", "/conversations", std::nullopt, t).data), (std::vector<std::string>{c1, c3, c2}));

  // Each row gives a query string, already percent-encoded, and the ids expected in order. Elden
  // Ring gives c1 before c2 although c2 is newer, because c1 is pinned; an empty q filters nothing
  // and gives the whole list.
  struct Search {
    std::string query;
    std::vector<std::string> expect;
  } searches[] = {
      {"?q=margit", {c2}},                      // title, any case
      {"?q=glows", {c1}},                       // message text only
      {"?q=sword%20blue", {c1}},                // every word must match somewhere
      {"?q=100%25", {c3}},                      // a literal percent sign is no wildcard
      {"?q=%25", {c3}},
      {"?q=sword_", {}},                        // nor is an underscore
      {"?q=%C3%A4RGER-T%C3%9CR", {c3}},         // case-blind beyond ASCII
      {"?game=Elden%20Ring", {c1, c2}},
      {"?game=Elden%20Ring&q=margit", {c2}},
      {"?game=Celeste", {}},
      {"?q=", {c1, c3, c2}},
  };
  for (auto& q : searches) {
    SCOPED_TRACE(q.query);
    auto r = s.call("GET", "/conversations" + q.query, std::nullopt, t);
    // A refused query ends the test here, since its body would have no list for ids to read.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r.data), q.expect);
  }
}

// Started before the game ran (or was detected), a conversation used to stay out of every category
// however many questions about the game followed in it.
TEST(Conversations, AConversationWithoutAGameJoinsTheFirstGameAskedAbout) {
  Service s;
  std::string t = s.signup("cat@example.com");
  std::string c = ask(s, t, "Any tips for a new player?", "");
  // The name goes into the URL unescaped, so this works only for names without spaces or other
  // reserved characters.
  auto byGame = [&](const std::string& game) { return ids(s.call("GET", "/conversations?game=" + game, std::nullopt, t).data); };
  EXPECT_EQ(byGame("Celeste"), std::vector<std::string>{});

  // Asks within conversation c by sending its id, where ask would open a new one. An ASSERT that
  // fails in this lambda leaves only the lambda, and the test goes on with the checks after it.
  auto follow = [&](const std::string& q, const std::string& game) {
    json body{{"messages", {{{"role", "user"}, {"content", q}}}}, {"spoilerLevel", "hint"}, {"gameContext", game}, {"conversationId", c}};
    ASSERT_EQ(s.call("POST", "/chat", body, t).status, 200);
  };
  follow("How do I dash twice?", "Celeste");
  EXPECT_EQ(byGame("Celeste"), std::vector<std::string>{c});
  // The question about the other game is still answered with 200; only the category of the
  // conversation does not move with it.
  follow("And in Hades?", "Hades");
  EXPECT_EQ(byGame("Celeste"), std::vector<std::string>{c}) << "a game once set stays";
  EXPECT_EQ(byGame("Hades"), std::vector<std::string>{});
}

TEST(Conversations, ReadRenameDelete) {
  Service s;
  std::string t = s.signup("ann@example.com");
  const std::string image = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
  // The extra fields override the "hint" that ask sends by default, so reading back "walkthrough"
  // below shows that the level of the request was stored.
  std::string id = ask(s, t, "What is this?", "Elden Ring", json{{"image", image}, {"spoilerLevel", "walkthrough"}});

  auto r = s.call("GET", "/conversations/" + id, std::nullopt, t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["conversation"]["id"], id);
  EXPECT_EQ(r.data["conversation"]["spoilerLevel"], "walkthrough");
  EXPECT_EQ(r.data["conversation"]["game"], "Elden Ring");
  // One question makes two stored messages, the user's and then the assistant's.
  ASSERT_EQ(r.data["messages"].size(), 2u);
  EXPECT_EQ(r.data["messages"][0]["role"], "user");
  EXPECT_EQ(r.data["messages"][0]["content"], "What is this?");
  // The screenshot comes by reference, as the bytes that were sent.
  std::string url = r.data["messages"][0].value("imageUrl", "");
  ASSERT_FALSE(url.empty()) << r.body;
  auto img = s.call("GET", url, std::nullopt, t);
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.headers["content-type"], "image/jpeg");
  // The length is given because the data holds zero bytes: built from the literal alone, the
  // string would end after the first four bytes.
  EXPECT_EQ(img.body, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13));
  EXPECT_EQ(r.data["messages"][1]["role"], "assistant");
  EXPECT_FALSE(r.data["messages"][1].contains("imageUrl"));

  // Spaces around a title are trimmed before it is stored, which is also why the title of only
  // spaces below counts as empty and is refused.
  auto p = s.call("PATCH", "/conversations/" + id, json{{"title", "  Boss help  "}}, t);
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.data["conversation"]["title"], "Boss help");
  // 99 letters and one "ü" are 100 characters but 101 bytes in UTF-8. That this title is accepted
  // and one more "x" is refused shows that the limit counts characters, not bytes.
  std::string hundred(99, 'x');
  hundred += "ü";
  EXPECT_EQ(s.call("PATCH", "/conversations/" + id, json{{"title", hundred}}, t).status, 200);
  // In turn: 101 characters, a blank title, a pinned that is not a boolean, a title that is not a
  // string, and a body with nothing to change.
  for (const json& bad : {json{{"title", hundred + "x"}}, json{{"title", "   "}}, json{{"pinned", "yes"}},
                          json{{"title", 5}}, json::object()}) {
    SCOPED_TRACE(bad.dump());
    auto b = s.call("PATCH", "/conversations/" + id, bad, t);
    EXPECT_EQ(b.status, 400) << b.body;
  }
  // None of the refused changes touched the title; the last accepted one still stands.
  EXPECT_EQ(s.call("GET", "/conversations/" + id, std::nullopt, t).data["conversation"]["title"], hundred);

  EXPECT_EQ(s.call("PATCH", "/conversations/no-such-id", json{{"pinned", true}}, t).status, 404);
  EXPECT_EQ(s.call("DELETE", "/conversations/no-such-id", std::nullopt, t).status, 404);
  ASSERT_EQ(s.call("DELETE", "/conversations/" + id, std::nullopt, t).status, 200);
  EXPECT_EQ(s.call("GET", "/conversations/" + id, std::nullopt, t).status, 404);
  // With its only conversation deleted the account gets an empty array, not null or a missing key.
  EXPECT_EQ(s.call("GET", "/conversations", std::nullopt, t).data["conversations"], json::array());
}

TEST(Conversations, LatestFollowsTheLastMessage) {
  Service s;
  std::string t = s.signup("ann@example.com");
  // An account without conversations is no error here: the answer is 200 with a null conversation,
  // not 404.
  auto none = s.call("GET", "/conversations/latest", std::nullopt, t);
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.data["conversation"], nullptr);

  std::string first = ask(s, t, "first", "");
  std::string second = ask(s, t, "second", "");
  EXPECT_EQ(s.call("GET", "/conversations/latest", std::nullopt, t).data["conversation"]["id"], second);

  // A follow-up in the older conversation makes it the latest again.
  json body{{"messages", {{{"role", "user"}, {"content", "first"}}, {{"role", "assistant"}, {"content", "…"}},
                          {{"role", "user"}, {"content", "and then?"}}}},
            {"conversationId", first},
            {"lang", "en"}};
  auto r = s.call("POST", "/chat", body, t);
  ASSERT_EQ(r.status, 200);
  // Only a conversation that the request itself creates has its id announced, so a client that
  // sent an id must keep using that one.
  for (auto& e : events(r.body)) EXPECT_FALSE(e.contains("conversationId")) << "no new id for a known conversation";
  auto latest = s.call("GET", "/conversations/latest", std::nullopt, t);
  EXPECT_EQ(latest.data["conversation"]["id"], first);
  // Two messages were stored by the first question, and the follow-up and its answer make four.
  // The request repeated the earlier turns, but only its last message was added; storing all three
  // would have given six.
  ASSERT_EQ(latest.data["messages"].size(), 4u);
  EXPECT_EQ(latest.data["messages"][2]["content"], "and then?");
}
