// Reading a game's heads-up display: labelled level, location and quest texts found in recognised
// lines. Tesseract in the process, or an OpenAI-compatible vision model asked for the JSON object.
// Nothing is guessed: a value is reported only when its label or pattern was read.
#include <leptonica/allheaders.h>
#include <omp.h>
#include <sodium.h>
#include <tesseract/baseapi.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "engines/http_client.hpp"
#include "engines/media.hpp"

namespace hinto::engines {

namespace {

using nlohmann::json;

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Drops separators around a value: ASCII ones and the dots, bullets and dashes HUDs draw, each
// as a whole UTF-8 sequence so that no letter is cut in half.
std::string trimText(std::string s) {
  static const std::string marks[] = {" ", "\t", "\r", "\n", "|", ":", "-", "\u00b7", "\u2022", "\u2013", "\u2014"};
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    for (const auto& m : marks) {
      if (s.size() >= m.size() && s.compare(0, m.size(), m) == 0) s.erase(0, m.size()), cut = true;
      if (s.size() >= m.size() && s.compare(s.size() - m.size(), m.size(), m) == 0) s.erase(s.size() - m.size()), cut = true;
    }
  }
  return s;
}

// Labels in the six interface languages, lower case. A value follows after ":" or a dash. The
// patterns work on UTF-8 bytes, so accented letters are alternatives, never bracket classes.
const std::regex kLevel(R"((?:^|[^a-z])(?:lv|lvl|level|niveau|nivel|livello|stufe|seviye)\s*\.?\s*:?\s*(\d{1,4})(?!\d))");
const std::regex kLocation(
    R"(^\s*(?:location|loc|zone|area|region|ort|gebiet|lieu|r(?:é|e)gion|ubicaci(?:ó|o)n|zona|posizione|luogo|konum|b(?:ö|o)lge)\s*(?::|-|–|—)\s*(.+)$)");
const std::regex kQuest(
    R"(^\s*(?:quest|objective|mission|aufgabe|auftrag|qu(?:ê|e)te|objectif|misi(?:ó|o)n|objetivo|missione|obiettivo|g(?:ö|o)rev|hedef)\s*(?::|-|–|—)\s*(.+)$)");

}  // namespace

std::optional<MediaError> checkScreenshot(const std::string& image) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (image.empty() ||
      pixReadHeaderMem(reinterpret_cast<const l_uint8*>(image.data()), image.size(), &format, &w, &h, &bps, &spp,
                       &cmap) != 0 ||
      w <= 0 || h <= 0)
    return MediaError{400, "The screenshot could not be read."};
  if (w > kMaxScreenshotSide || h > kMaxScreenshotSide || 1LL * w * h > kMaxScreenshotPixels)
    return MediaError{413, "The screenshot is too large."};
  return std::nullopt;
}

json hudFromLines(const std::vector<std::string>& lines) {
  json hud = json::object();
  for (const auto& raw : lines) {
    std::string line = lowerAscii(raw);
    std::smatch m;
    if (!hud.contains("level") && std::regex_search(line, m, kLevel)) hud["level"] = std::stoi(m[1].str());
    // The value keeps the case it was read in: the match positions carry over to the raw line.
    if (!hud.contains("location") && std::regex_search(line, m, kLocation)) {
      auto v = trimText(raw.substr(static_cast<std::size_t>(m.position(1))));
      if (!v.empty()) hud["location"] = v;
    }
    if (!hud.contains("quest") && std::regex_search(line, m, kQuest)) {
      auto v = trimText(raw.substr(static_cast<std::size_t>(m.position(1))));
      if (!v.empty()) hud["quest"] = v;
    }
  }
  return hud.empty() ? json(nullptr) : hud;
}

namespace {

const char* const kLanguages = "eng+deu+fra+spa+ita+tur";

class TesseractHud : public HudEngine {
 public:
  // Loading six languages takes seconds: it starts with the service, not with the first question.
  explicit TesseractHud(std::string tessdata) : tessdata_(std::move(tessdata)) {
    warmUp_ = std::thread([this] {
      std::lock_guard lock(mu_);
      bool ok = ready();
      warm_ = true;
      if (ok) std::cerr << "hinto-service: engine hud: Tesseract, ready\n";
      else std::cerr << "hinto-service: engine hud: Tesseract, unavailable (language data not found)\n";
    });
  }

  EngineState state() override {
    if (!warm_) return {"Tesseract", "starting", "loading the language data"};
    if (failed_)
      return unavailableState("Tesseract", std::string("the language data (") + kLanguages + ") was not found in " +
                                               (tessdata_.empty() ? "the library's default folder" : tessdata_));
    return readyState("Tesseract", kLanguages);
  }
  ~TesseractHud() override {
    warmUp_.join();
    if (api_) api_->End();
  }

  HudResult read(const std::string& image, const std::string& mime, const std::string& gameContext) override {
    (void)mime;
    (void)gameContext;
    if (auto refused = checkScreenshot(image)) return {false, nullptr, *refused};
    Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(image.data()), image.size());
    if (!pix) return {false, nullptr, {400, "The screenshot could not be read."}};
    l_int32 w = pixGetWidth(pix), h = pixGetHeight(pix);
    if (w > kMaxScreenshotSide || h > kMaxScreenshotSide || 1LL * w * h > kMaxScreenshotPixels) {
      pixDestroy(&pix);
      return {false, nullptr, {413, "The screenshot is too large."}};
    }
    Pix* gray = pixConvertTo8(pix, 0);
    pixDestroy(&pix);
    if (!gray) return {false, nullptr, {400, "The screenshot could not be read."}};
    // HUD text is light on a busy scene: a white top-hat keeps small bright strokes and drops the
    // scene behind them; inverted, that is dark text on white, which the recogniser reads best.
    Pix* strokes = pixTophat(gray, 31, 31, L_TOPHAT_WHITE);
    pixDestroy(&gray);
    if (!strokes) return {false, nullptr, {400, "The screenshot could not be read."}};
    pixInvert(strokes, strokes);
    gray = strokes;

    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu_);
      if (!ready()) {
        pixDestroy(&gray);
        return {false, nullptr, {503, "HUD reading is not available on this server."}};
      }
      // The recogniser's OpenMP threads spin for cores a busy server does not have: let the
      // runtime size each team by the machine's load instead (a setting of the calling thread).
      omp_set_dynamic(1);
      api_->SetImage(gray);
      char* text = api_->GetUTF8Text();
      std::istringstream in(text ? text : "");
      delete[] text;
      api_->Clear();
      for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    }
    pixDestroy(&gray);
    return {true, hudFromLines(lines), {}};
  }

 private:
  bool ready() {
    if (api_) return true;
    if (failed_) return false;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(tessdata_.empty() ? nullptr : tessdata_.c_str(), kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
      failed_ = true;
      return false;
    }
    // HUD texts are scattered lines, not a page of prose; the image is already dark on light.
    api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    api->SetVariable("tessedit_do_invert", "0");
    api_ = std::move(api);
    return true;
  }

  std::string tessdata_;
  std::mutex mu_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> warm_{false};  // the first load was tried
  std::thread warmUp_;
};

const char* const kVisionPrompt =
    "Read the heads-up display of this game screenshot. Answer only one JSON object with the keys "
    "\"level\" (a number), \"location\" and \"quest\" (texts), leaving out every key whose value is not "
    "clearly visible on screen. Never guess. Answer {} when none is visible.";

class ProviderHud : public HudEngine {
 public:
  explicit ProviderHud(MediaProvider p) : p_(std::move(p)) {}
  EngineState state() override { return readyState("provider", "model " + p_.model); }

  HudResult read(const std::string& image, const std::string& mime, const std::string& gameContext) override {
    std::string prompt = kVisionPrompt;
    if (!gameContext.empty()) prompt += " The game is " + gameContext + ".";
    std::string url = "data:" + mime + ";base64," + base64(image);
    json body{{"model", p_.model},
              {"temperature", 0},
              {"response_format", {{"type", "json_object"}}},
              {"messages",
               json::array({json{{"role", "user"},
                                 {"content", json::array({json{{"type", "text"}, {"text", prompt}},
                                                          json{{"type", "image_url"}, {"image_url", {{"url", url}}}}})}}})}};
    auto a = httpPostJson(p_.baseUrl + "/chat/completions", p_.apiKey, body.dump(), p_.timeoutSeconds, 1u << 20);
    if (a.status == 0) return {false, nullptr, {502, "The HUD reader could not be reached."}};
    if (a.status < 200 || a.status > 299)
      return {false, nullptr, {502, "The HUD reader refused the request (HTTP " + std::to_string(a.status) + ")."}};
    auto j = json::parse(a.body, nullptr, false);
    std::string content;
    try {
      content = j.at("choices").at(0).at("message").at("content").get<std::string>();
    } catch (const std::exception&) {
      return {false, nullptr, {502, "The HUD reader answered something unexpected."}};
    }
    return {true, cleanHud(content), {}};
  }

 private:
  static std::string base64(const std::string& in) {
    std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
  }

  // Only flat texts and numbers pass, and only non-empty ones: the model's answer is outside input.
  static json cleanHud(const std::string& content) {
    auto start = content.find('{');
    auto end = content.rfind('}');
    if (start == std::string::npos || end == std::string::npos || end < start) return nullptr;
    auto j = json::parse(content.substr(start, end - start + 1), nullptr, false);
    if (!j.is_object()) return nullptr;
    json hud = json::object();
    for (auto& [k, v] : j.items()) {
      if (hud.size() >= 16 || k.size() > 40) break;
      if (v.is_number() || (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().size() <= 200))
        hud[k] = v;
    }
    return hud.empty() ? json(nullptr) : hud;
  }

  MediaProvider p_;
};

}  // namespace

std::unique_ptr<HudEngine> makeTesseractHud(std::string tessdata) {
  return std::make_unique<TesseractHud>(std::move(tessdata));
}
std::unique_ptr<HudEngine> makeProviderHud(MediaProvider p) { return std::make_unique<ProviderHud>(std::move(p)); }

}  // namespace hinto::engines
