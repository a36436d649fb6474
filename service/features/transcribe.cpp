// POST /transcribe: a base64 WAV utterance in, its text out, one voice message taken from the
// player's daily allowance (given back when the engine fails).
#include <sodium.h>

#include "engines/transcriber.hpp"
#include "features/routes.hpp"

namespace hinto::features {

namespace {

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
  std::string audioText = optString(body, "audio").value_or("");
  if (audioText.empty()) refuse(400, "Invalid request: audio is missing.");
  std::string wav = decodeBase64(audioText);
  engines::PcmAudio audio;
  std::string error;
  if (!engines::parseWav(wav, audio, error)) refuse(400, error);
  if (audio.seconds() > s.config.maxVoiceSeconds)
    refuse(413, "The recording is too long (at most " + std::to_string(s.config.maxVoiceSeconds) + " seconds).");
  if (!s.transcriber) refuse(503, "Speech recognition is not available on this server.");

  std::string day = utcDay(nowMs());
  int limit = s.config.dailyVoiceMessages;
  auto used = s.store.reserveVoiceMessage(u.id, day, limit);
  if (!used)
    return jsonReply(429, json{{"error", "voice_quota"}, {"used", s.store.voiceMessagesOn(u.id, day)}, {"limit", limit}});
  auto t = s.transcriber->transcribe(wav, audio);
  if (!t.ok) {
    s.store.refundVoiceMessage(u.id, day);
    refuse(502, t.error);
  }
  return jsonReply(200, json{{"text", trim(t.text)}, {"voiceUsage", voiceUsage(*used, limit)}});
}

}  // namespace

void addTranscribeRoutes(http::Router& r, Services& s) { r.add("POST", "/transcribe", handler(s, transcribe)); }

}  // namespace hinto::features
