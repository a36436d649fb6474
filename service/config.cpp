#include "config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hinto {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string{};
}

bool toInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool splitListen(const std::string& s, Config& cfg) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  long long port = 0;
  if (!toInt(s.substr(colon + 1), 0, 65535, port)) return false;
  std::string host = s.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  cfg.host = host;
  cfg.port = static_cast<uint16_t>(port);
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Secrets come from files (or the environment), never from a flag that `ps` shows.
bool readKeyFile(const std::string& flag, const std::string& path, std::string& key, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot read --" + flag + " " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  key = trimmed(ss.str());
  return true;
}

}  // namespace

std::string helpText() {
  return R"(Usage: hinto-service [options]

Hinto reference service: accounts, game catalogue, streamed assistant answers, conversations.

Options (environment variable in brackets):
  --listen HOST:PORT          listen address, default 127.0.0.1:8787; port 0 picks a free port
                              and prints it [HINTO_LISTEN]
  --data-dir DIR              database, update manifest and overrides; default
                              $XDG_DATA_HOME/hinto-service [HINTO_DATA_DIR]
  --catalogue FILE            game catalogue JSON; default DIR/games.json when present, else the
                              catalogue installed beside the program [HINTO_CATALOGUE]
  --daily-questions N         questions per player per UTC day, 0 = unlimited (50) [HINTO_DAILY_QUESTIONS]
  --fair-use-daily N          hard daily cap answered as fair_use_daily, 0 = off [HINTO_FAIR_USE_DAILY]
  --fair-use-monthly N        hard monthly cap answered as fair_use_monthly, 0 = off [HINTO_FAIR_USE_MONTHLY]
  --daily-game-requests N     game requests per player per day (10) [HINTO_DAILY_GAME_REQUESTS]
  --daily-voice-messages N    voice messages per player per day (30) [HINTO_DAILY_VOICE_MESSAGES]
  --max-body BYTES            largest JSON request body (65536) [HINTO_MAX_BODY]
  --max-chat-body BYTES       largest /chat request body, screenshot included (16777216) [HINTO_MAX_CHAT_BODY]
  --llm-url URL               OpenAI-compatible API base, e.g. http://127.0.0.1:8080/v1 (llama.cpp),
                              http://127.0.0.1:11434/v1 (Ollama); unset = built-in offline answers [HINTO_LLM_URL]
  --llm-model NAME            model name sent to the provider [HINTO_LLM_MODEL]
  --llm-key-file FILE         file holding the provider's API key; or set HINTO_LLM_KEY
  --llm-timeout SECONDS       give up on a silent provider after this long (120) [HINTO_LLM_TIMEOUT]
  --daily-speech-clips N      spoken-answer clips per player per day, 0 = unlimited (2000) [HINTO_DAILY_SPEECH_CLIPS]
  --daily-hud-reads N         HUD readings per player per day, 0 = unlimited (300) [HINTO_DAILY_HUD_READS]
  --tts-url URL               OpenAI-compatible base for /audio/speech; unset = built-in espeak-ng [HINTO_TTS_URL]
  --tts-model NAME            speech model (tts-1) [HINTO_TTS_MODEL]; key in HINTO_TTS_KEY
  --tts-voice NAME            provider voice (alloy) [HINTO_TTS_VOICE]
  --hud-url URL               OpenAI-compatible base of a vision chat model; unset = built-in Tesseract
                              [HINTO_HUD_URL]; key in HINTO_HUD_KEY
  --hud-model NAME            vision model name [HINTO_HUD_MODEL]
  --tessdata DIR              Tesseract language data; default the library's own [HINTO_TESSDATA]
  --videos FILE               curated guide videos per game (JSON); default DIR/videos.json when
                              present, else the list installed beside the program [HINTO_VIDEOS]
  --video-key-file FILE       the video platform's search API key (or HINTO_VIDEO_KEY); set = search
                              the platform instead of the curated list
  --video-api URL             the platform's API base (https://www.googleapis.com/youtube/v3) [HINTO_VIDEO_API]
  --password-hash COST        Argon2id cost: interactive, moderate or min (interactive) [HINTO_PASSWORD_HASH]
  --workers N                 request worker threads (8) [HINTO_WORKERS]
  --steam-api-key-file FILE   file holding the Steam Web API key for Steam account lookups; or set
                              HINTO_STEAM_API_KEY; without one /steam/owned says it is not set up
  --steam-api-url URL         Steam Web API base (https://api.steampowered.com) [HINTO_STEAM_API_URL]
  --help                      show this text
)";
}

bool parseConfig(int argc, char** argv, Config& cfg, std::string& error, bool& help) {
  help = false;
  std::string dataHome = env("XDG_DATA_HOME");
  if (dataHome.empty()) dataHome = env("HOME").empty() ? "." : env("HOME") + "/.local/share";
  cfg.dataDir = dataHome + "/hinto-service";

  // Environment first, flags override.
  std::vector<std::pair<std::string, std::string>> settings;
  const std::pair<const char*, const char*> envNames[] = {
      {"listen", "HINTO_LISTEN"},
      {"data-dir", "HINTO_DATA_DIR"},
      {"catalogue", "HINTO_CATALOGUE"},
      {"daily-questions", "HINTO_DAILY_QUESTIONS"},
      {"fair-use-daily", "HINTO_FAIR_USE_DAILY"},
      {"fair-use-monthly", "HINTO_FAIR_USE_MONTHLY"},
      {"daily-game-requests", "HINTO_DAILY_GAME_REQUESTS"},
      {"daily-voice-messages", "HINTO_DAILY_VOICE_MESSAGES"},
      {"max-body", "HINTO_MAX_BODY"},
      {"max-chat-body", "HINTO_MAX_CHAT_BODY"},
      {"llm-url", "HINTO_LLM_URL"},
      {"llm-model", "HINTO_LLM_MODEL"},
      {"llm-timeout", "HINTO_LLM_TIMEOUT"},
      {"password-hash", "HINTO_PASSWORD_HASH"},
      {"daily-speech-clips", "HINTO_DAILY_SPEECH_CLIPS"},
      {"daily-hud-reads", "HINTO_DAILY_HUD_READS"},
      {"tts-url", "HINTO_TTS_URL"},
      {"tts-model", "HINTO_TTS_MODEL"},
      {"tts-voice", "HINTO_TTS_VOICE"},
      {"hud-url", "HINTO_HUD_URL"},
      {"hud-model", "HINTO_HUD_MODEL"},
      {"tessdata", "HINTO_TESSDATA"},
      {"videos", "HINTO_VIDEOS"},
      {"video-api", "HINTO_VIDEO_API"},
      {"workers", "HINTO_WORKERS"},
      {"steam-api-url", "HINTO_STEAM_API_URL"},
  };
  for (auto& [flag, name] : envNames)
    if (auto v = env(name); !v.empty()) settings.emplace_back(flag, v);
  cfg.llmKey = env("HINTO_LLM_KEY");
  cfg.ttsKey = env("HINTO_TTS_KEY");
  cfg.hudKey = env("HINTO_HUD_KEY");
  cfg.videoKey = env("HINTO_VIDEO_KEY");
  cfg.steamApiKey = env("HINTO_STEAM_API_KEY");

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return false;
    }
    if (a.rfind("--", 0) != 0) {
      error = "unexpected argument: " + a;
      return false;
    }
    std::string name = a.substr(2), value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "missing value for --" + name;
      return false;
    }
    settings.emplace_back(name, value);
  }

  for (auto& [name, value] : settings) {
    long long n = 0;
    auto number = [&](long long lo, long long hi) {
      if (toInt(value, lo, hi, n)) return true;
      error = "invalid value for --" + name + ": " + value;
      return false;
    };
    if (name == "listen") {
      if (!splitListen(value, cfg)) {
        error = "invalid --listen (expected HOST:PORT): " + value;
        return false;
      }
    } else if (name == "data-dir") cfg.dataDir = value;
    else if (name == "catalogue") cfg.catalogue = value;
    else if (name == "daily-questions") { if (!number(0, 1000000)) return false; cfg.dailyQuestions = int(n); }
    else if (name == "fair-use-daily") { if (!number(0, 1000000)) return false; cfg.fairUseDaily = int(n); }
    else if (name == "fair-use-monthly") { if (!number(0, 100000000)) return false; cfg.fairUseMonthly = int(n); }
    else if (name == "daily-game-requests") { if (!number(0, 1000000)) return false; cfg.dailyGameRequests = int(n); }
    else if (name == "daily-voice-messages") { if (!number(0, 86400)) return false; cfg.dailyVoiceMessages = int(n); }
    else if (name == "max-body") { if (!number(1024, 1LL << 30)) return false; cfg.maxBodyBytes = std::size_t(n); }
    else if (name == "max-chat-body") { if (!number(1024, 1LL << 30)) return false; cfg.maxChatBodyBytes = std::size_t(n); }
    else if (name == "llm-url") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      cfg.llmUrl = value;
    } else if (name == "llm-model") cfg.llmModel = value;
    else if (name == "llm-key-file") {
      if (!readKeyFile(name, value, cfg.llmKey, error)) return false;
    } else if (name == "daily-speech-clips") { if (!number(0, 1000000)) return false; cfg.dailySpeechClips = int(n); }
    else if (name == "daily-hud-reads") { if (!number(0, 1000000)) return false; cfg.dailyHudReads = int(n); }
    else if (name == "tts-url" || name == "hud-url" || name == "video-api") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      (name == "tts-url" ? cfg.ttsUrl : name == "hud-url" ? cfg.hudUrl : cfg.videoApi) = value;
    } else if (name == "tts-model") cfg.ttsModel = value;
    else if (name == "tts-voice") cfg.ttsVoice = value;
    else if (name == "hud-model") cfg.hudModel = value;
    else if (name == "tessdata") cfg.tessdata = value;
    else if (name == "videos") cfg.videos = value;
    else if (name == "video-key-file") {
      if (!readKeyFile(name, value, cfg.videoKey, error)) return false;
    } else if (name == "llm-timeout") { if (!number(1, 3600)) return false; cfg.llmTimeoutSeconds = int(n); }
    else if (name == "password-hash") {
      if (value != "interactive" && value != "moderate" && value != "min") {
        error = "invalid --password-hash (interactive, moderate or min): " + value;
        return false;
      }
      cfg.passwordHashCost = value;
    } else if (name == "steam-api-url") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      cfg.steamApiUrl = value;
    } else if (name == "steam-api-key-file") {
      if (!readKeyFile(name, value, cfg.steamApiKey, error)) return false;
    } else if (name == "workers") { if (!number(1, 256)) return false; cfg.workerThreads = int(n); }
    else {
      error = "unknown option --" + name + " (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace hinto
