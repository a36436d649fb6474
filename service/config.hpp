#pragma once
// Service settings from flags, with environment variables as defaults.
#include <cstdint>
#include <string>
#include <vector>

namespace hinto {

struct Config {
  std::string host = "127.0.0.1";
  uint16_t port = 8787;
  std::string dataDir;     // default: $XDG_DATA_HOME/hinto-service
  // postgres://… to keep everything on a shared server (several instances); empty: SQLite in dataDir.
  // From HINTO_DATABASE_URL or --database-url-file only, since it may hold a password.
  std::string databaseUrl;
  std::string catalogue;   // default: <data-dir>/games.json, else the file shipped next to the binary
  int dailyQuestions = 50;       // allowance per player per UTC day; 0 = unlimited
  int fairUseDaily = 0;          // hard cap per day (0 = off), answered with fair_use_daily
  int fairUseMonthly = 0;        // hard cap per calendar month (0 = off), answered with fair_use_monthly
  int dailyGameRequests = 10;
  int dailyVoiceMessages = 30;  // 0 = unlimited
  int maxVoiceSeconds = 60;      // longest utterance /transcribe accepts
  std::size_t maxTranscribeBodyBytes = 4 * 1024 * 1024;
  int maxProfiles = 200;
  std::size_t maxBodyBytes = 64 * 1024;
  std::size_t maxChatBodyBytes = 8 * 1024 * 1024;
  std::size_t maxMessageBodyBytes = 8 * 1024 * 1024;  // a message with a picture
  std::size_t maxImageBytes = 4 * 1024 * 1024;  // a 1568 px JPEG is well under this
  int friendRequestsPerDay = 100;
  int friendCodeMissesPerDay = 20;
  int replayEvents = 1000;  // most events handed to a returning socket; beyond, the client reloads
  int replayHours = 24;     // how long a player's events are kept for that
  std::string llmUrl;      // OpenAI-compatible base URL, such as http://127.0.0.1:8080/v1
  std::string llmModel;
  std::string llmKey;      // from HINTO_LLM_KEY or --llm-key-file only, never a flag
  int llmTimeoutSeconds = 120;
  // Spoken answers, HUD reading and video search: an embedded engine unless a provider is set.
  int dailySpeechClips = 2000;
  int dailyHudReads = 300;
  std::string ttsUrl, ttsModel = "tts-1", ttsVoice, ttsKey;  // key from HINTO_TTS_KEY only
  std::string hudUrl, hudModel, hudKey;                       // key from HINTO_HUD_KEY only
  std::string tessdata;                                       // empty: the library's default
  std::string videos;      // curated list; default <data-dir>/videos.json, else the one shipped
  std::string videoKey;    // the video platform's API key, from HINTO_VIDEO_KEY or --video-key-file
  std::string videoApi = "https://www.googleapis.com/youtube/v3";
  std::string sttUrl;      // OpenAI-compatible transcription base URL; empty = embedded pocketsphinx
  std::string sttModel = "whisper-1";
  std::string sttKey;      // from HINTO_STT_KEY or --stt-key-file only, never a flag
  int sttTimeoutSeconds = 60;
  std::string sttModelDir = "/usr/share/pocketsphinx/model/en-us";
  std::string passwordHashCost = "interactive";  // interactive | moderate | min
  int sessionIdleDays = 30;  // 0 = sessions never expire
  // On a shared database: an instance that has not beaten for this long is gone (its unfinished
  // answers are recovered, its players' sockets no longer count); it beats every 2/9 of it.
  int instanceExpirySeconds = 45;
  int databaseConnections = 8;  // per store, to a database server; SQLite keeps one
  int workerThreads = 8;
  std::size_t maxConnections = 4096;
  std::size_t maxConnectionsPerPeer = 256;
  // A new connection must have sent its request's head by then (a kept-alive one once it starts the
  // next request): connections that send nothing free their address's share soon.
  int headTimeoutSeconds = 10;
  // Threads per engine (0: from the cores and the engine's kind) and requests that may wait for one.
  int engineThreads = 0;
  int engineQueue = 16;
  int shutdownGraceSeconds = 10;
  std::string steamApiUrl = "https://api.steampowered.com";
  std::string steamApiKey;  // from HINTO_STEAM_API_KEY or --steam-api-key-file only, never a flag
};

// Parses argv over the environment. Answers false with a message in error (or the help text in
// help when --help was given).
bool parseConfig(int argc, char** argv, Config& cfg, std::string& error, bool& help);
std::string helpText();
// The largest body a route takes, known from the path before any header is read.
std::size_t bodyLimitFor(const Config& cfg, const std::string& path);

}  // namespace hinto
