// POST /transcribe: a base64 WAV utterance in, its text out, one voice message taken from the
// player's daily allowance (given back when the engine fails).
#include <sodium.h>

#include "engines/select.hpp"
#include "engines/transcriber.hpp"
#include "features/routes.hpp"

namespace hinto::features {

namespace {

// The least confidence at which a transcript is taken as what was said. The embedded recogniser's
// mean word posterior was 0.53 for a clear English sentence and 0.34 for one half misheard.
constexpr double kMinConfidence = 0.25;

const char* const kLanguages[] = {"en", "de", "fr", "es", "it", "tr"};

json voiceUsage(int used, int limit) {
  return json{{"used", used}, {"limit", limit}, {"blocked", limit > 0 && used >= limit}};
}

std::string decodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n ",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    refuse(400, "The audio is not valid base64.");
  out.resize(len);
  return out;
}

http::Reply transcribe(Services& s, http::Request& req) {
  auto u = requireUser(s, req);
  auto body = objectBody(req);
  std::string mime = lower(trim(optString(body, "mime").value_or("audio/wav")));
  if (mime != "audio/wav" && mime != "audio/x-wav" && mime != "audio/wave")
    refuse(400, "Only WAV audio (16 kHz, mono, 16-bit) can be transcribed.");
  // The speaker's interface language; clients that send none spoke English to the recogniser.
  std::string lang = lower(trim(optString(body, "lang").value_or("en")));
  if (std::find(std::begin(kLanguages), std::end(kLanguages), lang) == std::end(kLanguages))
    refuse(400, "Invalid request: unknown language.");
  std::string audioText = optString(body, "audio").value_or("");
  if (audioText.empty()) refuse(400, "Invalid request: audio is missing.");
  std::string wav = decodeBase64(audioText);
  engines::PcmAudio audio;
  std::string error;
  if (!engines::parseWav(wav, audio, error)) refuse(400, error);
  if (audio.seconds() > s.config.maxVoiceSeconds)
    refuse(413, "The recording is too long (at most " + std::to_string(s.config.maxVoiceSeconds) + " seconds).");
  if (!s.transcriber || !s.pools) refuseForEngine(503, "Speech recognition is not available on this server.");

  std::string day = utcDay(nowMs());
  int limit = s.config.dailyVoiceMessages;
  auto used = s.store.reserveVoiceMessage(u.id, day, limit);
  if (!used)
    return jsonReply(429, json{{"error", "voice_quota"}, {"used", s.store.voiceMessagesOn(u.id, day)}, {"limit", limit}});
  auto refund = [&s, userId = u.id, day] { s.store.refundVoiceMessage(userId, day); };
  auto input = std::make_shared<std::pair<std::string, engines::PcmAudio>>(std::move(wav), std::move(audio));
  return onEngine(
      *s.pools->transcribe,
      [&s, refund, input, lang, used = *used, limit] {
        auto t = s.transcriber->transcribe(input->first, input->second, lang);
        if (t.languageUnsupported) {
          refund();
          throw Refusal{422, json{{"error", "voice_language"}, {"language", lang}, {"message", t.error}}};
        }
        if (!t.ok) {
          refund();
          refuseForEngine(t.status, t.error);
        }
        auto text = trim(t.text);
        // Below the floor the words are more likely invented than heard: nothing is asked, nothing taken.
        if (text.empty() || t.confidence < kMinConfidence) {
          refund();
          throw Refusal{422, json{{"error", "voice_not_understood"}}};
        }
        return jsonReply(200, json{{"text", text}, {"voiceUsage", voiceUsage(used, limit)}});
      },
      refund);
}

}  // namespace

void addTranscribeRoutes(http::Router& r, Services& s) { r.add("POST", "/transcribe", handler(s, transcribe)); }

}  // namespace hinto::features
