#pragma once
// Answer engines behind one interface: the OpenAI-compatible provider and the offline
// responder. An engine streams Markdown pieces into a sink and answers how it ended.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hinto::engines {

struct Turn {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct PlayerProfile {
  std::string className, level, party, difficulty, notes;
};

struct Question {
  std::vector<Turn> messages;  // the conversation, the new question last
  std::string spoilerLevel = "hint";
  std::string gameContext;
  std::string lang = "en";
  std::string persona = "default";
  std::string customPersonaPrompt;
  nlohmann::json hud;           // object or null
  std::string image;            // data URL or empty
  std::optional<PlayerProfile> profile;
};

// Answers false once the client has gone or the server stops; the engine should stop then.
// An empty text only asks whether to go on. `more` says that further pieces are ready now: the
// pieces up to one without it may leave together.
using DeltaSink = std::function<bool(const std::string& text, bool more)>;

struct Outcome {
  bool ok = false;
  bool clientGone = false;
  std::string error;  // player-readable when !ok
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Outcome answer(const Question& q, const DeltaSink& sink) = 0;
};

struct ProviderSettings {
  std::string baseUrl;  // up to and including /v1
  std::string model;
  std::string apiKey;
  int timeoutSeconds = 120;
};

std::unique_ptr<Engine> makeOfflineEngine();
std::unique_ptr<Engine> makeProviderEngine(ProviderSettings settings);

// The system instructions sent to a model for this question.
std::string buildInstructions(const Question& q);
// The offline responder's full answer (it streams this in pieces).
std::string offlineAnswer(const Question& q);

}  // namespace hinto::engines
