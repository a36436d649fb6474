#pragma once
// Transcription engines behind one interface: the embedded offline recogniser (pocketsphinx with
// its US-English model) and an OpenAI-compatible /audio/transcriptions provider.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/state.hpp"

namespace hinto::engines {

// A validated recording: 16 kHz, mono, signed 16-bit samples.
struct PcmAudio {
  std::vector<std::int16_t> samples;
  int sampleRate = 16000;
  double seconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

// Reads a RIFF/WAVE file of 16 kHz mono 16-bit PCM. Answers false with a player-readable reason.
bool parseWav(std::string_view bytes, PcmAudio& out, std::string& error);

struct Transcript {
  bool ok = false;
  std::string text;
  std::string error;  // player-readable when !ok
  int status = 502;   // answered with error: 503 when the engine is absent
  // How sure the engine is of the text, 0..1 (1 when it does not say).
  double confidence = 1.0;
  bool languageUnsupported = false;  // the engine cannot recognise the language asked for
};

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // wav is the file as received (already validated into audio); lang the speaker's interface
  // language code ("en", "de" …).
  virtual Transcript transcribe(std::string_view wav, const PcmAudio& audio, const std::string& lang) = 0;
  virtual EngineState state() = 0;
};

struct PocketsphinxSettings {
  std::string modelDir = "/usr/share/pocketsphinx/model/en-us";
};

struct TranscriptionProviderSettings {
  std::string baseUrl;  // up to and including /v1
  std::string model;
  std::string apiKey;
  int timeoutSeconds = 60;
};

std::unique_ptr<Transcriber> makePocketsphinxTranscriber(PocketsphinxSettings settings);
std::unique_ptr<Transcriber> makeProviderTranscriber(TranscriptionProviderSettings settings);

}  // namespace hinto::engines
