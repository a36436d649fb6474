// The engines beside the rest of the service: their work waits on pools of its own (a slow
// provider holds no request worker), pictures are refused from their header before decoding, a
// stored message picture decodes whole, and each engine's state is told to the operator.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "engines/media.hpp"
#include "engines/pool.hpp"
#include "social_support.hpp"
#include "support.hpp"

using hinto::test::connectLoopback;
using hinto::test::json;
using hinto::test::readUntil;
using hinto::test::Service;
namespace eng = hinto::engines;

namespace {

// A provider on loopback that takes connections and never answers until released.
class SilentProvider {
 public:
  SilentProvider() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        std::lock_guard lk(mu_);
        if (c >= 0) held_.push_back(c);
      }
    });
  }
  ~SilentProvider() { release(); }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Hangs up on everything held and refuses what comes later.
  void release() {
    if (stop_.exchange(true)) return;
    thread_.join();
    close(fd_);
    std::lock_guard lk(mu_);
    for (int c : held_) close(c);
  }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int> held_;
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Sends a request on a raw connection and leaves it open for its answer.
int sendRaw(int port, const std::string& path, const json& body, const std::string& token) {
  int fd = connectLoopback(port);
  std::string b = body.dump();
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  (void)!write(fd, req.data(), req.size());
  return fd;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

void be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void pngChunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A whole, valid RGB PNG of zero pixels: small on the wire, width × height × 3 bytes decoded.
std::string blackPng(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  pngChunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(1 + std::size_t{width} * 3, '\0'), idat;
  std::vector<unsigned char> out(1 << 16);
  for (std::uint32_t y = 0; y <= height; ++y) {
    bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", "");
  return png;
}

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(HINTO_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The most memory the process ever held, in MB.
long peakMegabytes(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

}  // namespace

TEST(EngineLoad, ABurstFillsTheIdleThreadsBeforeTheQueue) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> ran{0};
  auto release = [&] {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  };
  eng::EnginePool pool("test", 2, 2);
  std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });  // before the pool joins its threads
  auto held = [&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
    ++ran;
  };
  // Handed over faster than the threads wake: two run, two wait, the fifth finds no room.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.submit(held)) << i;
  EXPECT_FALSE(pool.submit(held));
  ASSERT_TRUE(waitFor([&] {
    auto l = pool.load();
    return l.running == 2 && l.queued == 2;
  }));
  EXPECT_FALSE(pool.submit(held));
  release();
  ASSERT_TRUE(waitFor([&] { return ran == 4; }));
  EXPECT_TRUE(pool.submit([] {}));
}

TEST(EngineLoad, ASilentProviderHoldsOnlyItsOwnPoolAndAFullQueueAnswers503) {
  SilentProvider provider;
  Service s({"--tts-url", provider.baseUrl(), "--engine-threads", "2", "--engine-queue", "2", "--workers", "2",
             "--daily-speech-clips", "0"});
  auto token = s.signup("speaker@example.com");
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(sendRaw(s.port(), "/tts", json{{"text", "Go left."}}, token));
  ASSERT_TRUE(waitFor([&] {
    auto w = s.call("GET", "/health").data["engines"]["speech"]["work"];
    return w["running"] == 2 && w["queued"] == 2;
  })) << s.call("GET", "/health").body;

  // Two request workers, four requests on the engine: every other route still answers.
  EXPECT_EQ(s.call("GET", "/games").status, 200);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, token).status, 200);
  EXPECT_EQ(s.call("POST", "/auth/login", json{{"email", "speaker@example.com"}, {"password", "correct horse"}}).status,
            200);
  auto full = s.call("POST", "/tts", json{{"text", "One more."}}, token);
  EXPECT_EQ(full.status, 503) << full.body;
  EXPECT_FALSE(full.headers["retry-after"].empty());

  // Released, the held requests end with the provider's failure, and each one's clip is given back.
  provider.release();
  for (int fd : waiting) {
    std::string answer = readUntil(fd, "}");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 502") << answer;
    close(fd);
  }
}

TEST(EngineLoad, AServiceHeldBySilentProvidersStopsPromptlyOnSigterm) {
  SilentProvider provider;
  // The speech provider's own time-out is 60 s; the transcription provider's is set far beyond.
  Service s({"--tts-url", provider.baseUrl(), "--stt-url", provider.baseUrl(), "--stt-timeout", "3600",
             "--engine-threads", "2", "--shutdown-grace", "1", "--daily-speech-clips", "0"});
  auto token = s.signup("stopper@example.com");
  std::string second(16000 * 2, '\0'), wav = "RIFF0000WAVEfmt ";
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
  wav += "data";
  put(static_cast<std::uint32_t>(second.size()), 4);
  wav += second;
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(sendRaw(s.port(), "/tts", json{{"text", "Go left."}}, token));
    waiting.push_back(sendRaw(s.port(), "/transcribe", json{{"audio", base64(wav)}, {"mime", "audio/wav"}}, token));
  }
  ASSERT_TRUE(waitFor([&] {
    auto e = s.call("GET", "/health").data["engines"];
    return e["speech"]["work"]["running"] == 2 && e["transcription"]["work"]["running"] == 2;
  })) << s.call("GET", "/health").body;

  auto asked = std::chrono::steady_clock::now();
  int status = s.terminate();  // killed after 30 s
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(WIFEXITED(status)) << "still running 30 s after SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(took, std::chrono::seconds(60)) << "waited for a provider's time-out";
  // The held requests end: with an answer or a closed connection, never left open.
  for (int fd : waiting) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    std::string answer = readUntil(fd, "\r\n\r\n");
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 5", 0) == 0) << answer;
    close(fd);
  }
}

TEST(EngineLoad, EngineWorkLeavesTheRequestWorkersFree) {
  // The real engines: more speech and HUD reading than there are request workers.
  Service s({"--workers", "2", "--engine-queue", "64"});
  auto token = s.signup("busy@example.com");
  std::string shot = "data:image/jpeg;base64," + base64(fixture("hud.jpg"));
  std::vector<int> waiting;
  for (int i = 0; i < 6; ++i)
    waiting.push_back(sendRaw(s.port(), "/tts", json{{"text", std::string(40, 'a') + " go left at the fork"}}, token));
  for (int i = 0; i < 4; ++i) waiting.push_back(sendRaw(s.port(), "/extract-hud", json{{"image", shot}}, token));
  ASSERT_TRUE(waitFor([&] {
    auto e = s.call("GET", "/health").data["engines"];
    return e["speech"]["work"]["queued"].get<int>() + e["hud"]["work"]["queued"].get<int>() > 0;
  }));
  EXPECT_EQ(s.call("GET", "/games").status, 200);
  for (int fd : waiting) {
    std::string answer = readUntil(fd, "\r\n");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    close(fd);
  }
}

TEST(ImageInput, ScreenshotsAreRefusedFromTheirHeaderBeforeDecoding) {
  for (auto [w, h, status] : {std::tuple{20000u, 20000u, 413}, std::tuple{8000u, 6000u, 413}, std::tuple{64u, 32u, 0}}) {
    auto refused = eng::checkScreenshot(blackPng(w, h));
    EXPECT_EQ(refused ? refused->status : 0, status) << w << "x" << h;
  }
  EXPECT_FALSE(eng::checkScreenshot(fixture("hud.jpg")));
  for (std::string bad : {std::string("\x89PNG\r\n\x1a\n", 8), std::string("not a picture"), std::string()})
    EXPECT_EQ(eng::checkScreenshot(bad)->status, 400);

  // Through the service: refused at once, nothing of its allowance taken, no memory spent on it.
  Service s({"--daily-hud-reads", "1"});
  auto token = s.signup("shots@example.com");
  std::string bomb = blackPng(20000, 20000);
  ASSERT_LT(bomb.size(), 4u << 20);
  for (int i = 0; i < 3; ++i) {
    auto r = s.call("POST", "/extract-hud", json{{"image", "data:image/png;base64," + base64(bomb)}}, token);
    EXPECT_EQ(r.status, 413) << r.body;
    EXPECT_EQ(r.data["error"], "The screenshot is too large.");
  }
  EXPECT_LT(peakMegabytes(s.pid()), 1024) << "a 20000 x 20000 picture was decoded";
  auto fine = s.call("POST", "/extract-hud", json{{"image", "data:image/jpeg;base64," + base64(fixture("hud.jpg"))}}, token);
  EXPECT_EQ(fine.status, 200) << fine.body;
}

TEST(ImageInput, AMessagePictureMustDecodeWhole) {
  Service s;
  auto ann = hinto::test::player(s, "ann"), bob = hinto::test::player(s, "bob");
  hinto::test::befriend(s, ann, bob);
  // A small picture whose header is made to claim 8192 x 4882 pixels: every scanline after the
  // first few is missing, which libjpeg only warns about.
  std::string jpeg = unbase64(hinto::test::jpegDataUrl().substr(23));
  auto sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = '\x13', jpeg[sof + 6] = '\x12';  // height 4882
  jpeg[sof + 7] = '\x20', jpeg[sof + 8] = '\x00';  // width 8192
  auto r = s.call("POST", "/dm/" + ann.id, json{{"text", "look"}, {"image", "data:image/jpeg;base64," + base64(jpeg)}},
                  bob.token);
  EXPECT_EQ(r.status, 400) << jpeg.size() << " bytes: " << r.body;
  EXPECT_TRUE(s.call("GET", "/dm/" + ann.id, std::nullopt, bob.token).data["messages"].empty());
  auto whole = s.call("POST", "/dm/" + ann.id, json{{"text", "look"}, {"image", hinto::test::jpegDataUrl()}}, bob.token);
  EXPECT_EQ(whole.status, 200) << whole.body;
}

TEST(Connections, ASilentConnectionGivesItsPlaceBackAfterTheHeadTimeout) {
  Service s({"--max-connections-per-client", "4", "--head-timeout", "1"});
  // Four connections of one address that never finish their head: the address's every place.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    (void)!write(fd, "GET /games HTTP/1.1\r\n", 21);
    held.push_back(fd);
  }
  // Another player behind the same address gets in once the head time-out has closed them, not
  // after the idle time-out of more than a minute.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return s.call("GET", "/games").status == 200; }, std::chrono::seconds(40)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  for (int fd : held) close(fd);
}

TEST(EngineHealth, EachEngineStateIsToldToTheOperator) {
  auto missing = testing::TempDir() + "no-such-model";
  Service s({"--tessdata", missing}, {{"HINTO_STT_MODEL_DIR", missing}});
  auto health = s.call("GET", "/health");
  ASSERT_EQ(health.status, 200) << health.body;
  auto e = health.data["engines"];
  EXPECT_EQ(e["speech"]["by"], "espeak-ng");
  EXPECT_EQ(e["speech"]["state"], "ready");
  EXPECT_EQ(e["transcription"]["state"], "unavailable");
  EXPECT_NE(e["transcription"]["detail"].get<std::string>().find("pocketsphinx-en-us"), std::string::npos);
  EXPECT_TRUE(waitFor([&] { return s.call("GET", "/health").data["engines"]["hud"]["state"] != "starting"; }));
  EXPECT_EQ(s.call("GET", "/health").data["engines"]["hud"]["state"], "unavailable");
  EXPECT_NE(e["video"]["detail"].get<std::string>().find("No video found"), std::string::npos);

  // An engine that is absent answers 503, not a gateway failure, and takes nothing.
  auto token = s.signup("health@example.com");
  auto hud = s.call("POST", "/extract-hud", json{{"image", "data:image/jpeg;base64," + base64(fixture("hud.jpg"))}}, token);
  EXPECT_EQ(hud.status, 503) << hud.body;
}
