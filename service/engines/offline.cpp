// The built-in responder used when no model is configured. It never pretends to be a model:
// it says so, explains how to configure one, and reflects what it was asked.
#include "engines/choices.hpp"
#include "engines/engine.hpp"

namespace hinto::engines {

namespace {

// Quotes at most 600 characters; counting lead bytes only keeps the cut on a character boundary.
std::string quoteBlock(const std::string& text) {
  std::string out = "> ";
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > 600) {
      out += "…";
      break;
    }
    out.push_back(c);
    if (c == '\n') out += "> ";
  }
  return out;
}

class OfflineEngine : public Engine {
 public:
  Outcome answer(const Question& q, const DeltaSink& sink) override {
    std::string text = offlineAnswer(q);
    // Stream in small word groups so clients see the same framing as with a model; all of them
    // are ready at once.
    std::size_t start = 0, words = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' || text[i] == '\n') {
        if (++words == 6 || text[i] == '\n') {
          if (!sink(text.substr(start, i + 1 - start), i + 1 < text.size())) return Outcome{false, true, {}};
          start = i + 1;
          words = 0;
        }
      }
    }
    if (start < text.size() && !sink(text.substr(start), false)) return Outcome{false, true, {}};
    return Outcome{true, false, {}};
  }
};

}  // namespace

std::string offlineAnswer(const Question& q) {
  std::string question = q.messages.empty() ? std::string{} : q.messages.back().content;
  auto level = findSpoilerLevel(q.spoilerLevel);
  std::string s =
      "**No answer model is configured on this Hinto service**, so this reply comes from its built-in offline "
      "responder — it is not an AI answer and does not know the game.\n\n";
  s += "**Your question:**\n\n" + quoteBlock(question) + "\n\n";
  s += "- **Game:** " + (q.gameContext.empty() ? std::string("not detected") : q.gameContext) + "\n";
  s += "- **Spoiler level:** " + (level ? std::string(level->label) : q.spoilerLevel) + "\n";
  if (q.hud.is_object() && !q.hud.empty()) {
    std::string hud;
    for (const auto& [k, v] : q.hud.items()) {
      if (!hud.empty()) hud += ", ";
      hud += k + " " + (v.is_string() ? v.get<std::string>() : v.dump());
    }
    s += "- **Read off your screen:** " + hud + "\n";
  }
  if (q.profile && !q.profile->level.empty()) s += "- **Your level in this game:** " + q.profile->level + "\n";
  if (!q.image.empty()) s += "- **Screenshot:** received (the offline responder cannot look at it)\n";
  s += "\n### How to get real answers\n\n"
       "The operator of this service can connect any OpenAI-compatible chat-completions server "
       "(llama.cpp's `llama-server`, Ollama, vLLM or a hosted API):\n\n"
       "1. Start a model server, for example `llama-server -m model.gguf --port 8080`.\n"
       "2. Restart `hinto-service` with `--llm-url http://127.0.0.1:8080/v1 --llm-model NAME` "
       "(or the environment variables `HINTO_LLM_URL` and `HINTO_LLM_MODEL`).\n"
       "3. For a hosted API, put its key in `HINTO_LLM_KEY` or a file named by `--llm-key-file`.\n";
  return s;
}

std::unique_ptr<Engine> makeOfflineEngine() { return std::make_unique<OfflineEngine>(); }

}  // namespace hinto::engines
