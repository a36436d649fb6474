#pragma once
// The engines behind spoken answers, HUD reading and video search. Each has an embedded default
// that works offline and a provider for real deployments; settings choose one at start.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/state.hpp"

namespace hinto::engines {

// A failure an engine reports: a player-readable text and the status the endpoint answers.
struct MediaError {
  int status = 502;
  std::string message;
};

struct SpeechClip {
  std::string audio;        // the whole file
  std::string contentType;  // such as audio/wav
};

struct SpeechResult {
  std::optional<SpeechClip> clip;
  MediaError error;  // when no clip
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // text is plain, non-empty UTF-8; lang an interface language code ("en", "de" …).
  virtual SpeechResult speak(const std::string& text, const std::string& lang) = 0;
  virtual EngineState state() = 0;
};

struct HudResult {
  bool ok = false;
  nlohmann::json hud;  // an object of the values found, or null when none was found
  MediaError error;    // when !ok
};

// Screenshots are refused from their header, before any decoding, beyond these sizes. A decoded
// screenshot and its working copies take about 8 bytes a pixel (some 320 MB at the cap); the HUD
// pool's threads bound how many are in memory at once.
constexpr int kMaxScreenshotSide = 8192;
constexpr long long kMaxScreenshotPixels = 40LL * 1000 * 1000;

// Reads only the picture's header: none when it may be decoded, else the refusal (400 when the
// header cannot be read, 413 when the picture is too large).
std::optional<MediaError> checkScreenshot(const std::string& image);

class HudEngine {
 public:
  virtual ~HudEngine() = default;
  // image: the decoded JPEG or PNG bytes of a screenshot.
  virtual HudResult read(const std::string& image, const std::string& mime, const std::string& gameContext) = 0;
  virtual EngineState state() = 0;
};

struct Video {
  std::string id, title;
};

struct VideoQuery {
  std::string query, gameContext, lang;
};

struct VideoResult {
  bool ok = false;
  std::optional<Video> video;  // none: nothing fits the question
  MediaError error;
  bool emptyList = false;      // none because the curated list holds no video at all
};

class VideoEngine {
 public:
  virtual ~VideoEngine() = default;
  virtual VideoResult search(const VideoQuery& q) = 0;
  virtual EngineState state() = 0;
};

struct MediaEngines {
  SpeechEngine& speech;
  HudEngine& hud;
  VideoEngine& video;
};

struct MediaProvider {
  std::string baseUrl;  // OpenAI-compatible, up to and including /v1
  std::string model;
  std::string apiKey;
  std::string voice;    // speech only
  int timeoutSeconds = 60;
};

std::unique_ptr<SpeechEngine> makeEspeakSpeech();
std::unique_ptr<SpeechEngine> makeProviderSpeech(MediaProvider p);

// tessdata: directory of the language data; empty for the library's default.
std::unique_ptr<HudEngine> makeTesseractHud(std::string tessdata = {});
std::unique_ptr<HudEngine> makeProviderHud(MediaProvider p);
// The HUD values named in recognised lines of text (labelled level, location and quest).
nlohmann::json hudFromLines(const std::vector<std::string>& lines);

// The curated list: a JSON object mapping a game's name to [{id, title, keywords}].
std::unique_ptr<VideoEngine> makeCuratedVideos(std::string listPath);
// The public video platform's search API with an operator's key.
std::unique_ptr<VideoEngine> makePlatformVideos(std::string apiKey, std::string baseUrl);
// Ranks a curated list against the question's words; none when no word matches.
std::optional<Video> pickCuratedVideo(const nlohmann::json& list, const VideoQuery& q);

// A WAV file (RIFF, PCM 16-bit mono) around the samples.
std::string wavFile(const std::vector<short>& samples, int sampleRate);

}  // namespace hinto::engines
