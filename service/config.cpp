// Settings from flags over environment variables, declared once each with CLI11: the flag, its
// environment name, its range and its help line live together.
#include "config.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hinto {

namespace {

// An unset variable and an empty one look the same to the callers: both mean "not given".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string{};
}

// Splits at the last colon, so an IPv6 host keeps its own: "[::1]:8787" gives host "::1" and port
// 8787. cfg is written only after every check has passed, so a refused text leaves it unchanged.
bool splitListen(const std::string& s, Config& cfg) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string portText = s.substr(colon + 1);
  // Digits only and at most five of them, so strtol() cannot overflow or meet a sign. 70000 gets
  // through here and is refused by the range check below.
  if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
    return false;
  long port = std::strtol(portText.c_str(), nullptr, 10);
  if (port > 65535) return false;
  std::string host = s.substr(0, colon);
  // The brackets only set an IPv6 address apart from the port and are not part of the host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  cfg.host = host;
  cfg.port = static_cast<uint16_t>(port);
  return true;
}

// Text files usually end in a newline, which would otherwise become part of the key or URL. Only
// the end is trimmed; spaces at the front stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Secrets come from files (or the environment), never from a flag that `ps` shows.
bool readKeyFile(const std::string& flag, const std::string& path, std::string& key, std::string& error) {
  // When the file cannot be opened, key keeps its value and error is set. When it can, its content
  // replaces what the environment supplied, even if the file is empty.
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

// Every setting, with the defaults shown in --help taken from cfg.
struct Declared {
  // Values that need another step after parsing: listen is split into host and port, and the
  // others are paths whose content goes into cfg. The options write into these strings by
  // reference, so the object has to live until parsing is done.
  std::string listen, keyFile, steamKeyFile, sttKeyFile, videoKeyFile, databaseUrlFile;
};

// Binds each option to a field by reference and takes the field's present value as the default
// shown. Anything that should appear as a default must therefore be in cfg before this call.
// helpText() and parseConfig() share it, so the help and the parser cannot drift apart.
void declare(CLI::App& app, Config& cfg, Declared& d) {
  app.set_help_flag("-h,--help", "show this text");
  app.get_formatter()->column_width(34);
  app.add_option("--listen", d.listen,
                 "listen address HOST:PORT, default 127.0.0.1:8787; port 0 picks a free port and prints it")
      ->envname("HINTO_LISTEN");
  app.add_option("--data-dir", cfg.dataDir, "database, update manifest and overrides")
      ->envname("HINTO_DATA_DIR")
      ->capture_default_str();
  // No envname() here, nor on the key files below: their variables hold the secret itself, not a
  // path. parseConfig() reads those variables directly.
  app.add_option("--database-url-file", d.databaseUrlFile,
                 "file holding a postgres:// connection URL, for several instances on one database; or set "
                 "HINTO_DATABASE_URL; without one the database is an SQLite file in the data directory");
  app.add_option("--catalogue", cfg.catalogue,
                 "game catalogue JSON; default DIR/games.json when present, else the one beside the program")
      ->envname("HINTO_CATALOGUE");
  // For whole numbers from 0 to hi. The variable is used only when the flag is absent, and its
  // value has to pass the same range check, so a bad one stops the start as a bad flag does.
  auto count = [&](const char* flag, int& field, int hi, const char* envName, const char* help) {
    app.add_option(flag, field, help)->envname(envName)->check(CLI::Range(0, hi))->capture_default_str();
  };
  count("--daily-questions", cfg.dailyQuestions, 1000000, "HINTO_DAILY_QUESTIONS",
        "questions per player per UTC day, 0 = unlimited");
  count("--fair-use-daily", cfg.fairUseDaily, 1000000, "HINTO_FAIR_USE_DAILY",
        "hard daily cap answered as fair_use_daily, 0 = off");
  count("--fair-use-monthly", cfg.fairUseMonthly, 100000000, "HINTO_FAIR_USE_MONTHLY",
        "hard monthly cap answered as fair_use_monthly, 0 = off");
  count("--daily-game-requests", cfg.dailyGameRequests, 1000000, "HINTO_DAILY_GAME_REQUESTS",
        "game requests per player per day");
  count("--daily-friend-requests", cfg.friendRequestsPerDay, 1000000, "HINTO_DAILY_FRIEND_REQUESTS",
        "friend requests a player may send per day");
  count("--daily-friend-code-misses", cfg.friendCodeMissesPerDay, 1000000, "HINTO_DAILY_FRIEND_CODE_MISSES",
        "friend codes naming nobody a player may try per day");
  count("--replay-events", cfg.replayEvents, 100000, "HINTO_REPLAY_EVENTS",
        "most missed events handed to a socket that comes back; beyond, the client reloads what it shows");
  // The upper end is 8760 hours, one year. startRealtime() turns the value into milliseconds in 64
  // bits.
  count("--replay-hours", cfg.replayHours, 24 * 365, "HINTO_REPLAY_HOURS", "how long each player's events are kept for that");
  count("--daily-voice-messages", cfg.dailyVoiceMessages, 86400, "HINTO_DAILY_VOICE_MESSAGES",
        "voice messages per player per day, 0 = unlimited");
  count("--max-voice-seconds", cfg.maxVoiceSeconds, 3600, "HINTO_MAX_VOICE_SECONDS", "longest utterance /transcribe accepts");
  // From 1 KiB to 1 GiB, both ends exact as doubles. Unlike the counts above, 0 is refused, so a
  // size limit cannot be switched off this way.
  auto bytes = [&](const char* flag, std::size_t& field, const char* envName, const char* help) {
    app.add_option(flag, field, help)->envname(envName)->check(CLI::Range(1024.0, double(1LL << 30)))->capture_default_str();
  };
  bytes("--max-body", cfg.maxBodyBytes, "HINTO_MAX_BODY", "largest JSON request body in bytes");
  bytes("--max-chat-body", cfg.maxChatBodyBytes, "HINTO_MAX_CHAT_BODY", "largest /chat request body, screenshot included");
  bytes("--max-transcribe-body", cfg.maxTranscribeBodyBytes, "HINTO_MAX_TRANSCRIBE_BODY", "largest /transcribe request body");
  bytes("--max-image", cfg.maxImageBytes, "HINTO_MAX_IMAGE", "largest stored screenshot in bytes, decoded");
  app.add_option("--llm-url", cfg.llmUrl,
                 "OpenAI-compatible API base, e.g. http://127.0.0.1:8080/v1 (llama.cpp) or "
                 "http://127.0.0.1:11434/v1 (Ollama); unset = built-in offline answers")
      ->envname("HINTO_LLM_URL");
  app.add_option("--llm-model", cfg.llmModel, "model name sent to the provider")->envname("HINTO_LLM_MODEL");
  app.add_option("--llm-key-file", d.keyFile, "file holding the provider's API key; or set HINTO_LLM_KEY");
  // At least one second: 0 is refused, so it cannot be used to mean "no limit".
  app.add_option("--llm-timeout", cfg.llmTimeoutSeconds, "give up on a silent provider after this many seconds")
      ->envname("HINTO_LLM_TIMEOUT")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  count("--daily-speech-clips", cfg.dailySpeechClips, 1000000, "HINTO_DAILY_SPEECH_CLIPS",
        "spoken-answer clips per player per day, 0 = unlimited");
  count("--daily-hud-reads", cfg.dailyHudReads, 1000000, "HINTO_DAILY_HUD_READS",
        "HUD readings per player per day, 0 = unlimited");
  app.add_option("--tts-url", cfg.ttsUrl,
                 "OpenAI-compatible base for /audio/speech; unset = built-in espeak-ng; key in HINTO_TTS_KEY")
      ->envname("HINTO_TTS_URL");
  app.add_option("--tts-model", cfg.ttsModel, "speech model")->envname("HINTO_TTS_MODEL")->capture_default_str();
  app.add_option("--tts-voice", cfg.ttsVoice, "provider voice (alloy when unset)")->envname("HINTO_TTS_VOICE");
  app.add_option("--hud-url", cfg.hudUrl,
                 "OpenAI-compatible base of a vision chat model; unset = built-in Tesseract; key in HINTO_HUD_KEY")
      ->envname("HINTO_HUD_URL");
  app.add_option("--hud-model", cfg.hudModel, "vision model name")->envname("HINTO_HUD_MODEL");
  app.add_option("--tessdata", cfg.tessdata, "Tesseract language data; default the library's own")
      ->envname("HINTO_TESSDATA");
  app.add_option("--videos", cfg.videos,
                 "curated guide videos per game (JSON); default DIR/videos.json when present, else the list "
                 "beside the program")
      ->envname("HINTO_VIDEOS");
  app.add_option("--video-key-file", d.videoKeyFile,
                 "file holding the video platform's search API key (or HINTO_VIDEO_KEY); set = search the "
                 "platform instead of the curated list");
  app.add_option("--video-api", cfg.videoApi, "the video platform's API base")
      ->envname("HINTO_VIDEO_API")
      ->capture_default_str();
  app.add_option("--stt-url", cfg.sttUrl,
                 "OpenAI-compatible transcription API base (/audio/transcriptions), e.g. whisper.cpp's server; "
                 "unset = embedded pocketsphinx")
      ->envname("HINTO_STT_URL");
  app.add_option("--stt-model", cfg.sttModel, "transcription model name sent to the provider")
      ->envname("HINTO_STT_MODEL")
      ->capture_default_str();
  app.add_option("--stt-key-file", d.sttKeyFile, "file holding the transcription provider's API key; or set HINTO_STT_KEY");
  app.add_option("--stt-timeout", cfg.sttTimeoutSeconds, "give up on the transcription provider after this many seconds")
      ->envname("HINTO_STT_TIMEOUT")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--stt-model-dir", cfg.sttModelDir, "pocketsphinx model folder")
      ->envname("HINTO_STT_MODEL_DIR")
      ->capture_default_str();
  // The value must match one of the three words exactly, since openDatabase() compares it with
  // "min" to decide on its warning.
  app.add_option("--password-hash", cfg.passwordHashCost,
                 "Argon2id cost: interactive, moderate or min (min is for tests only)")
      ->envname("HINTO_PASSWORD_HASH")
      ->check(CLI::IsMember({"interactive", "moderate", "min"}))
      ->capture_default_str();
  app.add_option("--session-idle-days", cfg.sessionIdleDays,
                 "sign a player out after this many days without use, 0 = never")
      ->envname("HINTO_SESSION_IDLE_DAYS")
      ->check(CLI::Range(0, 3650))
      ->capture_default_str();
  app.add_option("--steam-api-key-file", d.steamKeyFile,
                 "file holding the Steam Web API key for Steam account lookups; or set HINTO_STEAM_API_KEY; "
                 "without one /steam/owned says it is not set up");
  app.add_option("--steam-api-url", cfg.steamApiUrl, "Steam Web API base")
      ->envname("HINTO_STEAM_API_URL")
      ->capture_default_str();
  // The limit holds for each store, so 10 allows up to 20 connections from one instance; multiply
  // by the number of instances when setting the server's own limit.
  app.add_option("--database-connections", cfg.databaseConnections,
                 "with a database server: connections each store keeps at most (two stores per instance)")
      ->envname("HINTO_DATABASE_CONNECTIONS")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  // The heartbeat period is worked out from this as two ninths. A short expiry finds a stopped
  // instance sooner but beats more often, and leaves less room for a slow database before a live
  // instance counts as gone.
  app.add_option("--instance-expiry", cfg.instanceExpirySeconds,
                 "with a shared database: seconds without a beat after which an instance counts as gone")
      ->envname("HINTO_INSTANCE_EXPIRY")
      ->check(CLI::Range(2, 3600))
      ->capture_default_str();
  app.add_option("--workers", cfg.workerThreads, "request worker threads")
      ->envname("HINTO_WORKERS")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  app.add_option("--max-connections", cfg.maxConnections, "open connections at once, all clients together")
      ->envname("HINTO_MAX_CONNECTIONS")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--max-connections-per-client", cfg.maxConnectionsPerPeer, "open connections at once from one address")
      ->envname("HINTO_MAX_CONNECTIONS_PER_CLIENT")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  // 0 is a valid choice here and leaves the number to the program, unlike --workers, which needs
  // at least one.
  app.add_option("--engine-threads", cfg.engineThreads,
                 "threads for each engine (speech, HUD reading, video search, speech recognition); 0 = from the "
                 "cores, one for espeak-ng")
      ->envname("HINTO_ENGINE_THREADS")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_option("--engine-queue", cfg.engineQueue,
                 "requests that may wait for each engine; more are answered 503 with Retry-After")
      ->envname("HINTO_ENGINE_QUEUE")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_option("--head-timeout", cfg.headTimeoutSeconds,
                 "seconds a client may take to send a request's head before the connection is closed")
      ->envname("HINTO_HEAD_TIMEOUT")
      ->check(CLI::Range(1, 75))
      ->capture_default_str();
  app.add_option("--shutdown-grace", cfg.shutdownGraceSeconds,
                 "seconds running answers get to finish on SIGTERM before they end with an error")
      ->envname("HINTO_SHUTDOWN_GRACE")
      ->check(CLI::Range(0, 600))
      ->capture_default_str();
}

}  // namespace

// Fills a throwaway Config and parses nothing, so it can be called at any time and does not touch
// the settings in use.
std::string helpText() {
  Config cfg;
  Declared d;
  CLI::App app("Hinto reference service: accounts, game catalogue, streamed assistant answers, conversations.",
               "hinto-service");
  declare(app, cfg, d);
  return app.help();
}

// Three outcomes: true with cfg complete; false with help set, when the text was asked for; false
// with error set. After false cfg may be partly filled and should not be used.
bool parseConfig(int argc, char** argv, Config& cfg, std::string& error, bool& help) {
  help = false;
  std::string dataHome = env("XDG_DATA_HOME");
  // XDG_DATA_HOME comes first, then the home folder, then the current one: HOME=/home/u gives
  // /home/u/.local/share/hinto-service. It is set before declare(), so --data-dir shows it as the
  // default and can still replace it.
  if (dataHome.empty()) dataHome = env("HOME").empty() ? "." : env("HOME") + "/.local/share";
  cfg.dataDir = dataHome + "/hinto-service";
  // Secrets from the environment come first; a key file named by a flag overwrites its own further
  // down.
  cfg.llmKey = env("HINTO_LLM_KEY");
  cfg.sttKey = env("HINTO_STT_KEY");
  cfg.steamApiKey = env("HINTO_STEAM_API_KEY");
  cfg.ttsKey = env("HINTO_TTS_KEY");
  cfg.hudKey = env("HINTO_HUD_KEY");
  cfg.videoKey = env("HINTO_VIDEO_KEY");
  cfg.databaseUrl = env("HINTO_DATABASE_URL");

  CLI::App app("Hinto reference service", "hinto-service");
  Declared d;
  declare(app, cfg, d);
  try {
    // CallForHelp is itself a ParseError, so its handler has to stand first, or --help would be
    // reported as a mistake.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    help = true;
    return false;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  // An empty text means neither flag nor variable was given, and host and port keep the defaults
  // from Config.
  if (!d.listen.empty() && !splitListen(d.listen, cfg)) {
    error = "invalid --listen (expected HOST:PORT): " + d.listen;
    return false;
  }
  for (std::string* url : {&cfg.llmUrl, &cfg.steamApiUrl, &cfg.sttUrl, &cfg.ttsUrl, &cfg.hudUrl, &cfg.videoApi})
    while (!url->empty() && url->back() == '/') url->pop_back();
  if (!d.keyFile.empty() && !readKeyFile("llm-key-file", d.keyFile, cfg.llmKey, error)) return false;
  if (!d.sttKeyFile.empty() && !readKeyFile("stt-key-file", d.sttKeyFile, cfg.sttKey, error)) return false;
  if (!d.steamKeyFile.empty() && !readKeyFile("steam-api-key-file", d.steamKeyFile, cfg.steamApiKey, error))
    return false;
  if (!d.videoKeyFile.empty() && !readKeyFile("video-key-file", d.videoKeyFile, cfg.videoKey, error)) return false;
  if (!d.databaseUrlFile.empty() && !readKeyFile("database-url-file", d.databaseUrlFile, cfg.databaseUrl, error))
    return false;
  if (!cfg.databaseUrl.empty() && !cfg.databaseUrl.starts_with("postgres://") &&
      !cfg.databaseUrl.starts_with("postgresql://")) {
    error = "the database URL must start with postgres:// or postgresql://";
    return false;
  }
  return true;
}

// The first three paths must match exactly. rfind() at position 0 tests for a prefix, so
// "/groups/7/messages" gets the message limit while "/groups/7" falls back to the general one. The
// message limit has no flag above. listen() hands this function to the server, which asks it by
// path.
std::size_t bodyLimitFor(const Config& cfg, const std::string& path) {
  if (path == "/chat" || path == "/extract-hud") return cfg.maxChatBodyBytes;
  if (path == "/transcribe") return cfg.maxTranscribeBodyBytes;
  bool message = path.rfind("/dm/", 0) == 0 || (path.rfind("/groups/", 0) == 0 && path.ends_with("/messages"));
  return message ? cfg.maxMessageBodyBytes : cfg.maxBodyBytes;
}

}  // namespace hinto
