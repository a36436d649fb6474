// POST /chat against the real service with the offline engine: exact stream framing, what is
// stored, profile updates from the question, the allowance and fair-use refusals, bad input.
#include <gtest/gtest.h>

#include <regex>

#include "support.hpp"

using hinto::test::events;
using hinto::test::joinedDeltas;
using hinto::test::json;
using hinto::test::Service;

namespace {

// Builds a chat body with one user message. An empty game leaves "gameContext" out altogether,
// which the profile tests use to ask without a game.
json question(const std::string& q, const std::string& game = "Elden Ring") {
  json b{{"messages", {{{"role", "user"}, {"content", q}}}}, {"spoilerLevel", "hint"}, {"lang", "en"}};
  if (!game.empty()) b["gameContext"] = game;
  return b;
}

}  // namespace

// Takes one answer apart from the outside in: headers, framing, event order, text, and finally
// what the service stored. The same question is asked twice on purpose, which explains the
// allowance expected at the end.
TEST(Chat, StreamFramingAndStoredConversation) {
  Service s;
  std::string t = s.signup("ann@example.com");
  json body = question("Where do I find the *Moonveil* katana?");
  body["spoilerLevel"] = "walkthrough";
  body["hud"] = json{{"level", "40"}, {"location", "Caelid"}};
  auto r = s.call("POST", "/chat", body, t);
  ASSERT_EQ(r.status, 200) << r.body;
  // Only the start is compared, so a charset after the media type is allowed.
  EXPECT_EQ(r.headers["content-type"].rfind("text/event-stream", 0), 0u);
  EXPECT_EQ(r.headers["access-control-allow-origin"], "*");

  // Every event is one "data: " line followed by a blank line; nothing else is sent.
  static const std::regex frame(R"(^(data: [^\n]+\n\n)+$)");
  // regex_match has to cover the whole body, so stray text before, between or after the events
  // fails, as does an event with only one newline behind it.
  EXPECT_TRUE(std::regex_match(r.body, frame)) << r.body;

  auto evs = events(r.body);
  // The least a full answer can hold: the meta event, one delta and the closing marker. It is an
  // ASSERT because front and back below need a non-empty list.
  ASSERT_GE(evs.size(), 3u);
  EXPECT_EQ(evs.front()["type"], "meta");
  std::string id = evs.front()["conversationId"];
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  // The question states no level, only the HUD data does (40), so this also pins that a level in
  // the HUD is not announced as a profile update.
  EXPECT_FALSE(evs.front().contains("profileUpdated"));
  EXPECT_EQ(evs.back(), (json{{"raw", "[DONE]"}})) << "closing marker is not JSON";
  // Walks everything between the first and the last event. Writing i + 1 < size avoids subtracting
  // from an unsigned size.
  for (std::size_t i = 1; i + 1 < evs.size(); ++i) {
    EXPECT_EQ(evs[i]["type"], "delta");
    EXPECT_TRUE(evs[i]["text"].is_string());
  }

  // The checks below look for each input in the text: the question as a quote, the game, the
  // spoiler level and the HUD location. One that got lost on the way to the engine would show up
  // here.
  std::string answer = joinedDeltas(evs);
  EXPECT_NE(answer.find("No answer model is configured"), std::string::npos) << "never posing as a model";
  EXPECT_NE(answer.find("> Where do I find the *Moonveil* katana?"), std::string::npos);
  EXPECT_NE(answer.find("Elden Ring"), std::string::npos);
  EXPECT_NE(answer.find("Walkthrough"), std::string::npos);
  EXPECT_NE(answer.find("Caelid"), std::string::npos);
  EXPECT_NE(answer.find("--llm-url"), std::string::npos) << "says how to configure a model";
  // The body has no conversationId, so this second call starts a conversation of its own and
  // leaves the one in id with two messages.
  EXPECT_EQ(answer, joinedDeltas(events(s.call("POST", "/chat", body, t).body))) << "deterministic";

  auto stored = s.call("GET", "/conversations/" + id, std::nullopt, t);
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(stored.data["conversation"]["title"], "Where do I find the *Moonveil* katana?");
  ASSERT_EQ(stored.data["messages"].size(), 2u);
  // Message 0 is the question and 1 the answer, which must be stored exactly as the deltas add up,
  // Markdown included.
  EXPECT_EQ(stored.data["messages"][1]["content"], answer);
  // Two questions were asked in this test, so 50 - 2 = 48.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 48);
}

// A level stated in the question is written to the profile of the game in question. Begins with a
// stored level of 9, moves it to 12, then tries questions that must change nothing, and ends with
// a game that has no profile yet.
TEST(Chat, StatedLevelUpdatesTheProfile) {
  Service s;
  std::string t = s.signup("ann@example.com");
  ASSERT_EQ(s.call("POST", "/me/profile", json{{"game", "Elden Ring"}, {"className", "Samurai"}, {"level", "9"}}, t).status, 200);

  auto first = events(s.call("POST", "/chat", question("I'm level 12 now, what should I do next?"), t).body);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0]["type"], "meta");
  EXPECT_EQ(first[0]["profileUpdated"], true);
  auto profiles = s.call("GET", "/me", std::nullopt, t).data["user"]["playthroughProfiles"];
  // Still one entry, so the stated level updated the Elden Ring profile and did not add a second.
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["level"], "12");
  EXPECT_EQ(profiles[0]["className"], "Samurai") << "other fields stay";

  // Same level again, no game, or no statement: nothing changes and nothing is announced.
  for (const json& b : {question("I'm level 12 now"), question("I'm level 30", ""), question("Is level 99 the cap?")}) {
    // The three differ in their reason: 12 is already stored, 30 comes without a game to store it
    // for, and 99 is asked about, not claimed.
    auto evs = events(s.call("POST", "/chat", b, t).body);
    for (auto& e : evs) EXPECT_FALSE(e.contains("profileUpdated")) << b.dump();
  }
  // A statement for a game without a profile creates one.
  auto hk = events(s.call("POST", "/chat", question("just hit lvl 3, any tips?", "Hollow Knight"), t).body);
  EXPECT_EQ(hk[0]["profileUpdated"], true);
  profiles = s.call("GET", "/me", std::nullopt, t).data["user"]["playthroughProfiles"];
  // Exactly two also shows that the silent questions above created nothing. The new profile comes
  // after the existing one, hence index 1.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[1]["game"], "Hollow Knight");
  EXPECT_EQ(profiles[1]["level"], "3");
}

TEST(Chat, AllowanceAndFairUseRefusals) {
  // The flags start the service, allowed is the number of questions that pass, and refusal is the
  // complete body of the next one. With a daily allowance of 0, which means none, only the
  // fair-use limit of 1 is left to refuse. In the last case the monthly limit of 1 is reached long
  // before the daily 5.
  struct Case {
    std::vector<std::string> flags;
    int allowed;
    json refusal;
  } cases[] = {
      {{"--daily-questions", "2"}, 2, json{{"error", "Daily question limit reached."}, {"used", 2}, {"limit", 2}}},
      {{"--daily-questions", "0", "--fair-use-daily", "1"}, 1, json{{"error", "fair_use_daily"}}},
      {{"--fair-use-monthly", "1", "--fair-use-daily", "5"}, 1, json{{"error", "fair_use_monthly"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.refusal.dump());
    // A new service for each case, because the limits are start-up flags and the counts must begin
    // at zero.
    Service s(c.flags);
    std::string t = s.signup("ann@example.com");
    for (int i = 0; i < c.allowed; ++i) ASSERT_EQ(s.call("POST", "/chat", question("q"), t).status, 200);
    auto r = s.call("POST", "/chat", question("one more"), t);
    EXPECT_EQ(r.status, 429);
    // Compares the whole body: the allowance refusal reports used and limit, while the fair-use
    // ones carry just their code.
    EXPECT_EQ(r.data, c.refusal);
    // Each accepted question starts its own conversation since none sends a conversationId, so the
    // number of conversations equals the number allowed.
    EXPECT_EQ(s.call("GET", "/conversations", std::nullopt, t).data["conversations"].size(), static_cast<std::size_t>(c.allowed))
        << "a refused question stores nothing";
  }
  Service unlimited({"--daily-questions", "0"});
  std::string t = unlimited.signup("ann@example.com");
  // No allowance is reported as a null limit, not as 0, which would read as nothing left.
  EXPECT_EQ(unlimited.call("GET", "/me", std::nullopt, t).data["usage"]["limit"], nullptr);
  Service limited({"--daily-questions", "2"});
  t = limited.signup("ann@example.com");
  ASSERT_EQ(limited.call("POST", "/chat", question("q"), t).status, 200);
  ASSERT_EQ(limited.call("POST", "/chat", question("q"), t).status, 200);
  EXPECT_EQ(limited.call("GET", "/me", std::nullopt, t).data["usage"], (json{{"limit", 2}, {"remaining", 0}}));
}

// Runs through requests that are wrong in one respect each, then confirms that the allowance and
// the conversation list are untouched. The body limit is lowered to 4096 bytes so that a small
// test body can exceed it.
TEST(Chat, BadInputIsRefusedWithoutSideEffects) {
  Service s({"--max-chat-body", "4096"});
  std::string t = s.signup("ann@example.com");
  // Takes the body by value, so each case gets its own altered copy and ok stays valid for the
  // calls after the loop.
  auto with = [](json b, const char* key, json v) {
    b[key] = v;
    return b;
  };
  json ok = question("hello");
  // The expected status separates three kinds of refusal: 400 for a malformed request, 404 for a
  // well-formed conversation id that does not exist, and 413 for a body that is too large, here
  // 5000 characters of image data against 4096.
  struct Case {
    const char* what;
    json body;
    long status;
  } cases[] = {
      {"no messages", json{{"lang", "en"}}, 400},
      {"empty messages", with(ok, "messages", json::array()), 400},
      {"messages not an array", with(ok, "messages", "hi"), 400},
      {"last message is no question", with(ok, "messages", json::array({{{"role", "assistant"}, {"content", "x"}}})), 400},
      {"unknown role", with(ok, "messages", json::array({{{"role", "system"}, {"content", "x"}}})), 400},
      {"content not text", with(ok, "messages", json::array({{{"role", "user"}, {"content", 5}}})), 400},
      {"empty question without image", with(ok, "messages", json::array({{{"role", "user"}, {"content", "  "}}})), 400},
      {"unknown spoiler level", with(ok, "spoilerLevel", "everything"), 400},
      {"hud not an object", with(ok, "hud", "level 3"), 400},
      {"image not a data URL", with(ok, "image", "http://example.com/a.jpg"), 400},
      {"unknown conversation", with(ok, "conversationId", "0b7c54f6-0000-4000-8000-000000000000"), 404},
      {"conversation id not text", with(ok, "conversationId", 7), 400},
      {"body over the limit", with(ok, "image", "data:image/jpeg;base64," + std::string(5000, 'A')), 413},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.call("POST", "/chat", c.body, t);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(r.data.is_object() && r.data["error"].is_string()) << r.body;
  }
  // The body is valid, so the missing token alone causes this 401.
  EXPECT_EQ(s.call("POST", "/chat", ok).status, 401);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 50) << "refusals use no allowance";
  EXPECT_EQ(s.call("GET", "/conversations", std::nullopt, t).data["conversations"], json::array());

  // A screenshot alone is a question.
  auto shot = s.call("POST", "/chat", with(with(ok, "messages", json::array({{{"role", "user"}, {"content", "(screenshot)"}}})), "image", "data:image/jpeg;base64,AAAA"), t);
  EXPECT_EQ(shot.status, 200) << shot.body;
}
