// Video answers: a curated, operator-editable list of guide videos per game ranked by the
// question's words, or the public video platform's search API with an operator's key.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "engines/http_client.hpp"
#include "engines/media.hpp"

namespace hinto::engines {

namespace {

using nlohmann::json;

// Lower-case words of three or more letters or digits; other bytes of UTF-8 text count as letters.
std::set<std::string> words(const std::string& text) {
  // A set, so a word repeated in the question counts once in the score.
  std::set<std::string> out;
  std::string w;
  auto flush = [&] {
    // The length is in bytes: "où" takes three in UTF-8 and is kept, while "to" is dropped.
    if (w.size() >= 3) out.insert(w);
    w.clear();
  };
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) w += static_cast<char>(std::tolower(c));
    else flush();
  }
  // The last word has no separator after it, so it must be flushed here.
  flush();
  return out;
}

std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Both engines pass ids through this check before handing out a Video: 1 to 64 letters, digits,
// hyphens or underscores, so an id can stand in a URL without escaping.
bool validId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

// Expects an object that maps game names to arrays of videos, and returns the highest-scoring
// video. Without a game in the query, the videos of all games compete. The answer is empty when
// the question has no usable word or when no keyword matches.
std::optional<Video> pickCuratedVideo(const json& list, const VideoQuery& q) {
  if (!list.is_object()) return std::nullopt;
  auto asked = words(q.query);
  if (asked.empty()) return std::nullopt;
  std::string game = lowerAscii(q.gameContext);
  std::optional<Video> best;
  std::size_t bestScore = 0;
  for (auto& [name, videos] : list.items()) {
    // Whole names are compared without regard to ASCII case; part of a game's name does not match.
    if (!game.empty() && lowerAscii(name) != game) continue;
    if (!videos.is_array()) continue;
    for (const auto& v : videos) {
      if (!v.is_object()) continue;
      auto id = v.value("id", std::string{});
      auto title = v.value("title", std::string{});
      if (!validId(id)) continue;
      std::string keywordText;
      if (auto k = v.find("keywords"); k != v.end() && k->is_array())
        for (const auto& kw : *k)
          if (kw.is_string()) keywordText += " " + kw.get<std::string>();
      // Keywords are what the operator chose the video for: without one the title alone ("how",
      // "beat", "boss") is no reason to show it, with one the title's words break ties.
      auto keywords = words(keywordText);
      auto titleWords = words(title);
      std::size_t hits = 0, titleHits = 0;
      for (const auto& w : asked) {
        hits += keywords.count(w);
        titleHits += titleWords.count(w);
      }
      if (hits == 0) continue;
      // For "beat fire giant", a video with keywords "fire" and "giant" titled "Beat the Fire
      // Giant" has 2 keyword hits and 3 title hits, so it scores 7.
      std::size_t score = 2 * hits + titleHits;
      // Strictly greater, so the first video met wins among equal scores. A candidate that gets
      // here has at least 2 points and always beats the initial 0.
      if (score > bestScore) {
        bestScore = score;
        best = Video{id, title};
      }
    }
  }
  return best;
}

namespace {

// Both public methods take mu_ before they touch the list; reloadIfChanged and videoCount rely on
// the caller holding it.
class CuratedVideos : public VideoEngine {
 public:
  explicit CuratedVideos(std::string path) : path_(std::move(path)) {}

  VideoResult search(const VideoQuery& q) override {
    std::lock_guard lock(mu_);
    reloadIfChanged();
    VideoResult r{true, pickCuratedVideo(list_, q), {}};
    // Lets the caller tell a list without videos from a question that matched none of them.
    r.emptyList = videoCount() == 0;
    return r;
  }

  EngineState state() override {
    std::lock_guard lock(mu_);
    reloadIfChanged();
    auto videos = videoCount();
    if (videos == 0)
      return {"curated list", "ready",
              "the list " + path_ + " holds no video: every video question answers \"No video found\""};
    return readyState("curated list", std::to_string(videos) + " video(s) in " + path_);
  }

 private:
  // Counts array entries without checking them, so the number can include entries that a search
  // skips.
  std::size_t videoCount() const {
    std::size_t n = 0;
    for (const auto& [game, list] : list_.items())
      if (list.is_array()) n += list.size();
    return n;
  }

  // Operators edit the file while the service runs; a malformed edit keeps the last good list.
  void reloadIfChanged() {
    struct stat st{};
    // When the file cannot be found, the list already in memory stays in use.
    if (::stat(path_.c_str(), &st) != 0) return;
    // Nanoseconds tell apart two saves within one second: 5 s and 20 ns become 5000000020.
    long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // Any difference triggers a reload, so putting back an older copy of the file works too.
    if (mtime == mtime_) return;
    std::ifstream f(path_);
    auto j = json::parse(f, nullptr, false);
    if (j.is_object()) list_ = std::move(j);
    // Recorded even when the content was rejected, so a malformed file is parsed once and not at
    // every question; the next save changes the time and is tried again.
    mtime_ = mtime;
  }

  std::string path_;
  std::mutex mu_;
  json list_ = json::object();
  // A start value that ordinary file times do not take, so the first call loads the file.
  long long mtime_ = -1;
};

// The platform's titles arrive HTML-escaped.
std::string unescapeHtml(std::string s) {
  // The ampersand comes last: "&amp;lt;" must end as "&lt;", but decoding it first would turn it
  // into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (auto& [from, to] : entities) {
    std::string f = from;
    // The search resumes after the replacement, so "&amp;amp;" loses one level of escaping and
    // becomes "&amp;".
    for (std::size_t p = 0; (p = s.find(f, p)) != std::string::npos; p += std::strlen(to)) s.replace(p, f.size(), to);
  }
  return s;
}

class PlatformVideos : public VideoEngine {
 public:
  PlatformVideos(std::string key, std::string base) : key_(std::move(key)), base_(std::move(base)) {}
  EngineState state() override { return readyState("video platform search"); }

  VideoResult search(const VideoQuery& q) override {
    // The game's name leads the search text: game "Chess" and query "best opening" give "Chess
    // best opening".
    std::string text = q.gameContext.empty() ? q.query : q.gameContext + " " + q.query;
    std::string url = base_ + "/search?part=snippet&type=video&videoEmbeddable=true&safeSearch=moderate&maxResults=1" +
                      "&q=" + urlEncode(text) + "&relevanceLanguage=" + urlEncode(q.lang) + "&key=" + urlEncode(key_);
    // Waits at most 20 seconds and accepts at most 1 MiB of answer.
    auto a = httpGet(url, 20, 1u << 20);
    if (a.status == 0) return {false, std::nullopt, {502, "The video search could not be reached."}};
    if (a.status < 200 || a.status > 299)
      return {false, std::nullopt, {502, "The video search refused the request (HTTP " + std::to_string(a.status) + ")."}};
    // Broken JSON does not throw here but gives a discarded value, on which at() throws inside the
    // try; bad syntax and missing fields therefore share one error reply.
    auto j = json::parse(a.body, nullptr, false);
    try {
      const auto& items = j.at("items");
      // Finding nothing is a success without a video, unlike the failures, which carry a 502.
      if (!items.is_array() || items.empty()) return {true, std::nullopt, {}};
      auto id = items.at(0).at("id").at("videoId").get<std::string>();
      auto title = items.at(0).at("snippet").value("title", std::string{});
      if (!validId(id)) return {true, std::nullopt, {}};
      return {true, Video{id, unescapeHtml(title)}, {}};
    } catch (const std::exception&) {
      return {false, std::nullopt, {502, "The video search answered something unexpected."}};
    }
  }

 private:
  std::string key_, base_;
};

}  // namespace

std::unique_ptr<VideoEngine> makeCuratedVideos(std::string listPath) {
  return std::make_unique<CuratedVideos>(std::move(listPath));
}
std::unique_ptr<VideoEngine> makePlatformVideos(std::string apiKey, std::string baseUrl) {
  return std::make_unique<PlatformVideos>(std::move(apiKey), std::move(baseUrl));
}

}  // namespace hinto::engines
