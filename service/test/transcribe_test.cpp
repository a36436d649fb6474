// POST /transcribe: real speech from espeak-ng through the embedded recogniser, WAV checks, limits,
// the daily voice allowance and the OpenAI-compatible provider.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.hpp"

using hinto::test::json;
using hinto::test::Service;

namespace {

using hinto::test::base64;
using hinto::test::readFile;

// A sentence spoken by espeak-ng in a voice, as 16 kHz mono 16-bit WAV (made once per test run). No
// dither: exact digital silence around the words, which the recogniser must cope with.
std::string speech(const std::string& voice, const std::string& text) {
  std::string raw = testing::TempDir() + "hinto-espeak-" + voice + ".wav",
              out = testing::TempDir() + "hinto-espeak-" + voice + "-16k.wav";
  // The file names depend on the voice alone, so a second sentence in the same voice overwrites
  // the first. This works because the bytes are read back before the function returns.
  std::string cmd = "espeak-ng -v " + voice + " -s 140 -w '" + raw + "' '" + text + "' && sox -D '" + raw +
                    "' -r 16000 -c 1 -b 16 '" + out + "'";
  // EXPECT rather than ASSERT, because ASSERT needs a void function. After a failed command the
  // test goes on with whatever readFile returns.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "espeak-ng and sox make the test speech";
  return readFile(out);
}

// The function-local static runs espeak-ng and sox on the first call; later callers get a
// reference to the same bytes. That is what lets a test search a request for exactly the WAV it
// sent.
const std::string& spokenWav() {
  static std::string wav = speech("en-us", "where is the key");
  return wav;
}

// Two seconds of loud noise: no word in it.
std::string noiseWav() {
  std::string pcm;
  // A fixed seed makes the noise identical in each run, so the recogniser's verdict on it does not
  // vary with the data.
  std::uint32_t x = 12345;
  for (int i = 0; i < 32000; ++i) {
    x = x * 1103515245u + 12345u;
    // Fourteen bits less 8192 centre the samples on zero: 0 becomes -8192 and 16383 becomes 8191.
    // The two lines below store each one low byte first, as WAV requires.
    auto v = static_cast<std::int16_t>((x >> 16) & 0x3fff) - 0x2000;
    pcm += static_cast<char>(v & 0xff);
    pcm += static_cast<char>((v >> 8) & 0xff);
  }
  std::string h = "RIFF";
  auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += char((v >> (8 * i)) & 0xff); };
  auto put16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h += char((v >> (8 * i)) & 0xff); };
  // The RIFF size leaves out its own eight leading bytes: 36 remaining header bytes plus 64000
  // bytes of samples give 64036.
  put32(36 + static_cast<std::uint32_t>(pcm.size()));
  h += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  h += "data";
  put32(static_cast<std::uint32_t>(pcm.size()));
  return h + pcm;
}

// A WAV header for the given format over `dataBytes` bytes of zeros.
std::string wavOf(int rate, int channels, int bits, std::size_t dataBytes, int format = 1) {
  // The RIFF size field holds the text 0000, so the cases built here turn on the format fields and
  // the data size, not on that field.
  std::string h = "RIFF0000WAVEfmt ";
  auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += char((v >> (8 * i)) & 0xff); };
  auto put16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h += char((v >> (8 * i)) & 0xff); };
  put32(16);
  put16(format);
  put16(channels);
  put32(rate);
  // Byte rate, then bytes per sample frame. 44100 Hz, 2 channels and 16 bits give 176400 and 4;
  // 16000 Hz mono 16-bit gives 32000 and 2.
  put32(rate * channels * bits / 8);
  put16(channels * bits / 8);
  put16(bits);
  h += "data";
  put32(static_cast<std::uint32_t>(dataBytes));
  return h + std::string(dataBytes, '\0');
}

json ask(const std::string& wav, const std::string& lang = "en") {
  return json{{"audio", base64(wav)}, {"mime", "audio/wav"}, {"lang", lang}};
}

// A one-request-at-a-time OpenAI-compatible transcription endpoint on loopback.
class FakeTranscriptionServer {
 public:
  FakeTranscriptionServer(int status, std::string body) : status_(status), body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one and getsockname reads it back
    // for url(). Tests need no fixed port that might be taken.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening starts before the constructor returns, so a service that connects before the
    // thread reaches accept waits in the backlog instead of being refused.
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread takes one connection, answers it and ends. A test that needs a second provider
    // call needs a second server.
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req = hinto::test::readUntil(c, "\r\n\r\n");
      auto cl = req.find("Content-Length: ");
      // The offset 16 is the length of "Content-Length: ", and stoul stops at the carriage return
      // after the digits. Without the header the body counts as empty.
      std::size_t want = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
      auto headEnd = req.find("\r\n\r\n") + 4;
      // Body bytes that came along with the headers are already in req and count towards the
      // total. A closed or failed connection ends the loop early with what has arrived.
      while (req.size() - headEnd < want) {
        char buf[65536];
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      request_ = req;
      std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!write(c, reply.data(), reply.size());
      close(c);
    });
  }
  ~FakeTranscriptionServer() {
    // Shutting down the listening socket wakes a thread still blocked in accept, which then
    // returns on the negative result. Without it the join below would hang in a test where no
    // request came.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::string request() {
    // Waits until the single request has been served, which also makes request_ safe to read
    // without a lock. It blocks for as long as no request arrives, so call it after the service
    // has answered.
    thread_.join();
    // Joining a thread twice throws, so an empty one takes its place for the destructor or a
    // further call to join.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int status_;
  std::string body_, request_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

}  // namespace

// Checks two words rather than the whole sentence, which leaves room for small recognition
// differences. The usage is compared as a whole object, so the default limit of 30 matters here,
// and /me must report the same count as the answer.
TEST(Transcribe, EmbeddedEngineTranscribesSpokenSentence) {
  Service s;
  auto token = s.signup("voice@example.com");
  auto r = s.call("POST", "/transcribe", ask(spokenWav()), token);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string text = r.data["text"];
  for (const char* word : {"where", "key"}) EXPECT_NE(text.find(word), std::string::npos) << text;
  EXPECT_EQ(r.data["voiceUsage"], (json{{"used", 1}, {"limit", 30}, {"blocked", false}}));
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"]["used"], 1);
}

TEST(Transcribe, RefusesBadAudioWithClearErrors) {
  Service s({"--max-voice-seconds", "5"});
  auto token = s.signup("bad@example.com");
  // Each case breaks one thing and expects the exact message. The truncated WAV is 444 bytes by
  // its header but cut to 200, leaving 156 of its 400 data bytes. The long one is 192000 bytes,
  // which at 32000 bytes a second is 6 seconds against the limit of 5.
  struct Case {
    const char* name;
    json body;
    int status;
    const char* error;
  } cases[] = {
      {"no audio", json{{"mime", "audio/wav"}}, 400, "Invalid request: audio is missing."},
      {"not base64", json{{"audio", "@@not base64@@"}, {"mime", "audio/wav"}}, 400, "The audio is not valid base64."},
      {"webm", json{{"audio", base64(spokenWav())}, {"mime", "audio/webm"}}, 400,
       "Only WAV audio (16 kHz, mono, 16-bit) can be transcribed."},
      {"not a WAV", ask("hello, this is text"), 400, "The audio is not a WAV file."},
      {"44.1 kHz stereo", ask(wavOf(44100, 2, 16, 400)), 400, "The WAV audio must be 16 kHz, mono, 16-bit."},
      {"8-bit", ask(wavOf(16000, 1, 8, 400)), 400, "The WAV audio must be 16 kHz, mono, 16-bit."},
      {"float", ask(wavOf(16000, 1, 16, 400, 3)), 400, "The WAV audio must be uncompressed PCM."},
      {"truncated", ask(wavOf(16000, 1, 16, 400).substr(0, 200)), 400, "The WAV file is shorter than its header says."},
      {"header only", ask(wavOf(16000, 1, 16, 0)), 400, "The WAV file holds no audio."},
      {"too long", ask(wavOf(16000, 1, 16, 16000 * 2 * 6)), 413, "The recording is too long (at most 5 seconds)."},
  };
  for (const auto& c : cases) {
    auto r = s.call("POST", "/transcribe", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.data["error"], c.error) << c.name;
  }
  // None of them used the allowance; nor does an unauthenticated call get anywhere.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"]["used"], 0);
  EXPECT_EQ(s.call("POST", "/transcribe", ask(spokenWav())).status, 401);
  // A body over the /transcribe limit is refused before it is read.
  Service small({"--max-transcribe-body", "2048"});
  // The WAV is 4044 bytes and its base64 alone 5392 characters, well over the 2048 allowed for the
  // body.
  auto r = small.call("POST", "/transcribe", ask(wavOf(16000, 1, 16, 4000)), small.signup("big@example.com"));
  EXPECT_EQ(r.status, 413) << r.body;
}

// With a limit of 1, the first success already reports blocked, since used has reached the limit.
// The refused call must leave used at 1 rather than raise it to 2.
TEST(Transcribe, QuotaRefusalAfterLimit) {
  Service s({"--daily-voice-messages", "1"});
  auto token = s.signup("limit@example.com");
  auto ok = s.call("POST", "/transcribe", ask(spokenWav()), token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.data["voiceUsage"]["blocked"], true);
  auto refused = s.call("POST", "/transcribe", ask(spokenWav()), token);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.data, (json{{"error", "voice_quota"}, {"used", 1}, {"limit", 1}}));
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"],
            (json{{"used", 1}, {"limit", 1}, {"blocked", true}}));
  // Another player is not affected.
  EXPECT_EQ(s.call("POST", "/transcribe", ask(spokenWav()), s.signup("other@example.com")).status, 200);
}

// Covers both directions: what the service sends to the provider, and that the spaces around the
// provider's text are trimmed before it reaches the player.
TEST(Transcribe, ProviderGetsTheWavAsMultipartAndItsTextIsAnswered) {
  FakeTranscriptionServer fake(200, R"({"text":"  where is the blacksmith  "})");
  Service s({"--stt-url", fake.url(), "--stt-model", "whisper-small"}, {{"HINTO_STT_KEY", "sk-test-123"}});
  auto token = s.signup("provider@example.com");
  auto r = s.call("POST", "/transcribe", ask(spokenWav()), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["text"], "where is the blacksmith");
  std::string req = fake.request();
  // rfind with position 0 can match only at the start, so this tests the request line. The /v1
  // comes from url(); the service appends the rest of the path.
  EXPECT_EQ(req.rfind("POST /v1/audio/transcriptions HTTP/1.1\r\n", 0), 0u) << req.substr(0, 200);
  EXPECT_NE(req.find("Authorization: Bearer sk-test-123"), std::string::npos);
  EXPECT_NE(req.find("multipart/form-data"), std::string::npos);
  EXPECT_NE(req.find("name=\"model\"\r\n\r\nwhisper-small"), std::string::npos);
  EXPECT_NE(req.find("filename=\"audio.wav\""), std::string::npos);
  // std::string searches by length, so the zero bytes inside the WAV do not cut the comparison
  // short.
  EXPECT_NE(req.find(spokenWav()), std::string::npos) << "the WAV goes through unchanged";
}

// The fake answers with fixed text, so the proof that the language was passed on lies in the form
// field of the captured request.
TEST(Transcribe, ProviderIsToldTheSpeakersLanguage) {
  // The provider setting keeps voice input working in every interface language.
  FakeTranscriptionServer fake(200, R"({"text":"wo ist der Schmied"})");
  Service s({"--stt-url", fake.url()});
  auto r = s.call("POST", "/transcribe", ask(speech("de", "wo ist der Schmied"), "de"), s.signup("de@example.com"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data["text"], "wo ist der Schmied");
  EXPECT_NE(fake.request().find("name=\"language\"\r\n\r\nde"), std::string::npos);
}

// All calls share one account, so the count of 0 read after the German and noise calls shows that
// neither was charged.
TEST(Transcribe, EmbeddedEngineIsHonestAboutLanguageAndDoubt) {
  Service s;
  auto token = s.signup("honest@example.com");
  // German speech from a German interface: the English-only recogniser says so, nothing is charged.
  auto german = s.call("POST", "/transcribe", ask(speech("de", "wo finde ich den Schmied in der Altstadt"), "de"), token);
  EXPECT_EQ(german.status, 422) << german.body;
  EXPECT_EQ(german.data["error"], "voice_language");
  EXPECT_EQ(german.data["language"], "de");
  // Noise makes no question: not understood, not charged.
  auto noise = s.call("POST", "/transcribe", ask(noiseWav()), token);
  EXPECT_EQ(noise.status, 422) << noise.body;
  EXPECT_EQ(noise.data["error"], "voice_not_understood");
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"]["used"], 0);
  // An unknown language code is a bad request (400), unlike a known language the recogniser cannot
  // handle (422).
  EXPECT_EQ(s.call("POST", "/transcribe", ask(spokenWav(), "xx"), token).status, 400);
  // English speech still goes through, and an old client that sends no language spoke English.
  auto english = s.call("POST", "/transcribe", json{{"audio", base64(spokenWav())}, {"mime", "audio/wav"}}, token);
  EXPECT_EQ(english.status, 200) << english.body;
}

// The service must still start and sign players up without its speech model; only the
// transcription fails, and it costs nothing.
TEST(Transcribe, AMissingModelAnswers503) {
  Service s({}, {{"HINTO_STT_MODEL_DIR", testing::TempDir() + "no-model-here"}});
  auto token = s.signup("nomodel@example.com");
  auto r = s.call("POST", "/transcribe", ask(spokenWav()), token);
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.data["unavailable"], true);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"]["used"], 0);
}

// The provider's 500 becomes a 502 from the service. The exact match on the error shows that the
// status is passed on but the provider's own text, "boom", is not.
TEST(Transcribe, ProviderRefusalIsAnErrorAndGivesTheMessageBack) {
  FakeTranscriptionServer fake(500, R"({"error":{"message":"boom"}})");
  Service s({"--stt-url", fake.url()});
  auto token = s.signup("refused@example.com");
  auto r = s.call("POST", "/transcribe", ask(spokenWav()), token);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.data["error"], "The transcription service refused the audio (HTTP 500).");
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).data["user"]["voiceUsage"]["used"], 0);
}
