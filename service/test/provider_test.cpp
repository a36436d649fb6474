// The OpenAI-compatible engine against a fake provider on loopback: what it sends, how the
// answer is relayed and stored, and what a provider failure does to the stream and the store.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support.hpp"

using hinto::test::connectLoopback;
using hinto::test::events;
using hinto::test::FakeProvider;
using hinto::test::joinedDeltas;
using hinto::test::json;
using hinto::test::readUntil;
using hinto::test::Service;

namespace {

// The slash added to the base URL is there to be handled: the first test expects the path
// /v1/chat/completions without a doubled slash. The key is passed apart from the command-line
// arguments.
Service withProvider(const FakeProvider& p) {
  return Service({"--llm-url", p.baseUrl() + "/", "--llm-model", "test-model"}, {{"HINTO_LLM_KEY", "sk-test-key"}});
}

// Builds a full chat request: two earlier turns, the new question last, and each optional field
// filled, so the tests can see where each value ends up.
json question(const std::string& q) {
  return json{{"messages", {{{"role", "user"}, {"content", "earlier question"}}, {{"role", "assistant"}, {"content", "earlier answer"}},
                            {{"role", "user"}, {"content", q}}}},
              {"spoilerLevel", "walkthrough"},
              {"gameContext", "Baldur's Gate 3"},
              {"hud", {{"level", "7"}, {"quest", "Rescue the Grand Duke"}}},
              {"image", "data:image/jpeg;base64,/9j/AAAA"},
              {"lang", "de"}};
}

}  // namespace

TEST(Provider, InstructionsImageAndRelayedAnswer) {
  FakeProvider fake(FakeProvider::Mode::Stream);
  Service s = withProvider(fake);
  std::string t = s.signup("ann@example.com");
  // Persona and profile are stored on the account, not sent with the question, so the instructions
  // have to combine saved data with the request.
  ASSERT_EQ(s.call("POST", "/me/persona", json{{"persona", "custom"}, {"customPersonaPrompt", "Talk like a pirate."}}, t).status, 200);
  ASSERT_EQ(s.call("POST", "/me/profile", json{{"game", "Baldur's Gate 3"}, {"className", "Oath of Vengeance Paladin"}, {"level", "7"}}, t).status, 200);

  auto r = s.call("POST", "/chat", question("Where is the Grand Duke?"), t);
  ASSERT_EQ(r.status, 200) << r.body;
  auto evs = events(r.body);
  EXPECT_EQ(joinedDeltas(evs), "Go left at the **fork**.");
  EXPECT_EQ(evs.back(), (json{{"raw", "[DONE]"}}));
  for (auto& e : evs) EXPECT_NE(e.value("type", ""), "error");

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test-key");
  auto sent = json::parse(seen[0].body);
  EXPECT_EQ(sent["model"], "test-model");
  EXPECT_EQ(sent["stream"], true);
  auto msgs = sent["messages"];
  // One system message made by the service, followed by the three messages of the request in their
  // order.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0]["role"], "system");
  std::string sys = msgs[0]["content"];
  // "German" comes from lang "de", the quest line from the hud entry, and the paladin and the
  // pirate from the account. The search is for fragments, so the wording around them is free to
  // change.
  for (const char* part : {"Talk like a pirate.", "walkthrough", "Baldur's Gate 3", "quest: Rescue the Grand Duke",
                           "Oath of Vengeance Paladin", "German"})
    EXPECT_NE(sys.find(part), std::string::npos) << part << " missing in:\n" << sys;
  EXPECT_EQ(msgs[1], (json{{"role", "user"}, {"content", "earlier question"}}));
  EXPECT_EQ(msgs[2], (json{{"role", "assistant"}, {"content", "earlier answer"}}));
  EXPECT_EQ(msgs[3]["role"], "user");
  // The last message turns into a list with a text part and an image part, while the earlier ones
  // stay plain strings.
  EXPECT_EQ(msgs[3]["content"], json::parse(R"([{"type":"text","text":"Where is the Grand Duke?"},
                                                {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/AAAA"}}])"));

  std::string id = evs[0]["conversationId"];
  auto stored = s.call("GET", "/conversations/" + id, std::nullopt, t).data["messages"];
  // The earlier turns in the request went to the model but are not stored; the conversation holds
  // the new question and its answer.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["content"], "Go left at the **fork**.");
}

TEST(Provider, FailuresEndTheStreamWithAnErrorAndKeepTheStoreConsistent) {
  struct Case {
    FakeProvider::Mode mode;
    std::string streamedBeforeError;
    std::string errorMentions;
  } cases[] = {
      {FakeProvider::Mode::DieMidway, "Go left ", "stopped"},
      {FakeProvider::Mode::Refuse, "", "HTTP 401"},
  };
  // Each case gets its own provider and service, so the count of questions left starts fresh.
  for (auto& c : cases) {
    SCOPED_TRACE(c.errorMentions);
    FakeProvider fake(c.mode);
    Service s = withProvider(fake);
    std::string t = s.signup("ann@example.com");
    auto r = s.call("POST", "/chat", question("Where is the Grand Duke?"), t);
    // The status is 200 even when the provider refuses, because the failure is reported as an
    // event inside the stream.
    ASSERT_EQ(r.status, 200) << r.body;
    auto evs = events(r.body);
    ASSERT_GE(evs.size(), 2u) << r.body;
    EXPECT_EQ(evs.front()["type"], "meta");
    EXPECT_EQ(joinedDeltas(evs), c.streamedBeforeError);
    EXPECT_EQ(evs.back()["type"], "error") << "the error is the last event";
    std::string error = evs.back()["error"];
    EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    // Error text goes to the player, so the provider key must not appear in it.
    EXPECT_EQ(error.find("sk-test-key"), std::string::npos);

    // The question stays, no half answer is stored, and the failed question is not counted.
    std::string id = evs.front()["conversationId"];
    auto stored = s.call("GET", "/conversations/" + id, std::nullopt, t);
    ASSERT_EQ(stored.status, 200);
    ASSERT_EQ(stored.data["messages"].size(), 1u) << stored.body;
    EXPECT_EQ(stored.data["messages"][0]["content"], "Where is the Grand Duke?");
    // 50 is the full allowance of a new account: the failed question has been given back or was
    // never taken.
    EXPECT_EQ(s.call("GET", "/me", std::nullopt, t).data["usage"]["remaining"], 50);
    EXPECT_TRUE(s.running());
  }
}

TEST(Provider, UnreachableProviderIsAnErrorEvent) {
  int port;
  {
    FakeProvider gone(FakeProvider::Mode::Stream);  // closed again: nothing listens on its port
    port = std::stoi(gone.baseUrl().substr(17));
  }
  Service s({"--llm-url", "http://127.0.0.1:" + std::to_string(port) + "/v1", "--llm-model", "m"});
  std::string t = s.signup("ann@example.com");
  auto evs = events(s.call("POST", "/chat", question("hello?"), t).body);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back()["type"], "error");
  EXPECT_EQ(evs.back()["error"], "The answer model could not be reached.");
}

TEST(Provider, SigtermEndsOpenStreamsAndExitsCleanly) {
  FakeProvider fake(FakeProvider::Mode::Hang);
  Service s = withProvider(fake);
  std::string t = s.signup("ann@example.com");
  // The client thread fills this in, and it is read only after join, so the two threads do not
  // touch it at the same time.
  hinto::test::Response r;
  std::thread client([&] { r = s.call("POST", "/chat", question("Where is the Grand Duke?"), t); });
  // Waits up to 600 * 50 ms = 30 seconds for the question to reach the provider, so the stop
  // signal arrives while the stream is open.
  for (int i = 0; i < 600 && fake.seen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(fake.seen().size(), 1u) << "the model was never asked";
  int status = s.terminate();
  client.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(joinedDeltas(events(r.body)), "Go left at the **fork**.") << "what streamed before the stop reached the client";
}

TEST(Provider, PlayerHangingUpStopsTheModelAndKeepsWhatWasShown) {
  FakeProvider fake(FakeProvider::Mode::Hang);
  Service s = withProvider(fake);
  std::string t = s.signup("ann@example.com");
  // A raw socket lets the test hang up in the middle of an answer.
  int fd = connectLoopback(s.port());
  ASSERT_GE(fd, 0);
  std::string body = question("Where is the Grand Duke?").dump();
  std::string req = "POST /chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + t + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // Seeing "fork" proves that this much of the answer reached the player before the connection is
  // closed.
  std::string in = readUntil(fd, "fork");
  ASSERT_NE(in.find("fork"), std::string::npos) << in;
  // Headers and the first chunk size come before "data:", so they are cut off before parsing. The
  // first event carries the conversation id.
  std::string id = events(in.substr(in.find("data:"))).at(0)["conversationId"];
  close(fd);

  for (int i = 0; i < 600 && !fake.hungUpOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fake.hungUpOn()) << "the silent model request is dropped once the player is gone";
  json stored;
  // The answer is stored some time after the hang-up, so the test asks again for up to 100 * 50 ms
  // = 5 seconds.
  for (int i = 0; i < 100; ++i) {
    stored = s.call("GET", "/conversations/" + id, std::nullopt, t).data["messages"];
    if (stored.size() == 2 && stored[1]["content"] == "Go left at the **fork**.") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(stored.size(), 2u);
  // Unlike after a provider failure, the partial answer is kept here, since the player was the one
  // who ended it and had already seen the text.
  EXPECT_EQ(stored[1]["content"], "Go left at the **fork**.");
  EXPECT_TRUE(s.running());
}
