// Spoken answers: espeak-ng in the process (a voice per interface language, a WAV clip), or an
// OpenAI-compatible /audio/speech provider.
#include <espeak-ng/speak_lib.h>

#include <cstring>
#include <mutex>

#include "engines/http_client.hpp"
#include "engines/media.hpp"

namespace hinto::engines {

// Turns answer text into an audio clip through one of two SpeechEngine implementations. The
// embedded one takes a process-wide lock, starts espeak-ng on first use, selects a voice and lets
// a callback append samples to a vector owned by the call; after the lock is released the samples
// are wrapped in a WAV header. The provider one posts JSON over HTTP and passes the returned bytes
// on with their media type. A failure comes back as a missing clip with an HTTP status and a
// message.
std::string wavFile(const std::vector<short>& samples, int sampleRate) {
  // WAV numbers are little-endian, so the low byte goes first on any host: 16000 (0x3E80) becomes
  // 80 3E 00 00.
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  };
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string w;
  w.reserve(44 + data);
  w += "RIFF";
  // The RIFF size leaves out its own first eight bytes. 22050 samples make 44100 data bytes, so
  // 44136 is written here and the whole file has 44144 bytes.
  u32(w, 36 + data);
  w += "WAVEfmt ";
  u32(w, 16);
  u16(w, 1);  // PCM
  u16(w, 1);  // mono
  u32(w, static_cast<std::uint32_t>(sampleRate));
  // Bytes per second, then bytes per sample frame below: both follow from one channel of two-byte
  // samples and must change together with the channel count or sample width.
  u32(w, static_cast<std::uint32_t>(sampleRate) * 2);
  u16(w, 2);
  u16(w, 16);
  w += "data";
  u32(w, data);
  for (short v : samples) u16(w, static_cast<std::uint16_t>(v));
  return w;
}

namespace {

// espeak-ng keeps global state: one synthesis at a time in the whole process.
std::mutex espeakMutex;
int espeakRate = 0;  // sample rate once initialised; negative after a failed start

// Receives the samples block by block during synthesis; user_data is the vector that speak gave to
// espeak_Synth. A null wav marks the end and adds nothing, and returning 0 lets the synthesis go
// on.
int collect(short* wav, int n, espeak_EVENT* events) {
  if (wav && n > 0) {
    auto* out = static_cast<std::vector<short>*>(events->user_data);
    out->insert(out->end(), wav, wav + n);
  }
  return 0;
}

// The voice's language for an interface language; espeak-ng picks its best voice for it.
const char* voiceFor(const std::string& lang) {
  // The result is one of these literals, so the pointer does not depend on lang staying alive. The
  // match is exact: "de" is found, "de-AT" falls through to English.
  for (const char* l : {"de", "fr", "es", "it", "tr"})
    if (lang == l) return l;
  return "en-us";
}

bool selectVoice(const char* language) {
  espeak_VOICE v{};
  v.languages = language;
  return espeak_SetVoiceByProperties(&v) == EE_OK;
}

// Starts espeak-ng once for the process; false when its data is missing.
bool startEspeak() {
  if (espeakRate == 0) {
    // A failed start is stored as -1, so later calls report it without trying again until the
    // process restarts.
    espeakRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (espeakRate > 0) espeak_SetSynthCallback(collect);
    else espeakRate = -1;
  }
  return espeakRate > 0;
}

class EspeakSpeech : public SpeechEngine {
 public:
  // Asking for the state starts espeak-ng if nothing has yet, and waits while a clip is being
  // synthesised because it needs the same lock.
  EngineState state() override {
    std::lock_guard lock(espeakMutex);
    if (!startEspeak()) return unavailableState("espeak-ng", "espeak-ng could not start (is espeak-ng-data installed?)");
    return readyState("espeak-ng");
  }

  SpeechResult speak(const std::string& text, const std::string& lang) override {
    std::vector<short> samples;
    int rate = 0;
    {
      // The selected voice is global, so selection and synthesis share one lock; otherwise another
      // call could switch the language in between.
      std::lock_guard lock(espeakMutex);
      if (!startEspeak()) return {std::nullopt, {503, "Speech is not available on this server."}};
      if (!selectVoice(voiceFor(lang)) && !selectVoice("en"))
        return {std::nullopt, {503, "No voice is installed for this language."}};
      auto rc = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples);
      if (rc != EE_OK) return {std::nullopt, {500, "The text could not be spoken."}};
      // Waits for the synthesis to end, so that samples is complete and no callback can write to
      // it after this call returns.
      espeak_Synchronize();
      rate = espeakRate;
    }
    return {SpeechClip{wavFile(samples, rate), "audio/wav"}, {}};
  }
};

class ProviderSpeech : public SpeechEngine {
 public:
  explicit ProviderSpeech(MediaProvider p) : p_(std::move(p)) {}
  EngineState state() override { return readyState("provider", "model " + p_.model); }

  SpeechResult speak(const std::string& text, const std::string& lang) override {
    (void)lang;  // the provider's voices speak the language of the text
    nlohmann::json body{{"model", p_.model}, {"input", text}, {"voice", p_.voice.empty() ? "alloy" : p_.voice},
                        {"response_format", "wav"}};
    auto a = httpPostJson(p_.baseUrl + "/audio/speech", p_.apiKey, body.dump(), p_.timeoutSeconds, 16u << 20);
    // Status 0 means there was no HTTP answer; it is tested first because the range check below
    // would report it as a refusal.
    if (a.status == 0) return {std::nullopt, {502, "The speech provider could not be reached."}};
    if (a.tooLarge) return {std::nullopt, {502, "The speech provider answered too much audio."}};
    if (a.status < 200 || a.status > 299)
      return {std::nullopt, {502, "The speech provider refused the request (HTTP " + std::to_string(a.status) + ")."}};
    // Drops parameters: "audio/wav; rate=24000" becomes "audio/wav". Without a semicolon the whole
    // value is kept.
    std::string type = a.contentType.empty() ? "audio/wav" : a.contentType.substr(0, a.contentType.find(';'));
    return {SpeechClip{std::move(a.body), type}, {}};
  }

 private:
  MediaProvider p_;
};

}  // namespace

std::unique_ptr<SpeechEngine> makeEspeakSpeech() { return std::make_unique<EspeakSpeech>(); }
std::unique_ptr<SpeechEngine> makeProviderSpeech(MediaProvider p) {
  return std::make_unique<ProviderSpeech>(std::move(p));
}

}  // namespace hinto::engines
