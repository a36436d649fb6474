// The embedded offline recogniser: pocketsphinx with Debian's US-English acoustic model, language
// model and dictionary. Decoders are not thread-safe and slow to load, so idle ones are pooled.
#include <pocketsphinx.h>

#include <filesystem>
#include <mutex>

#include "engines/transcriber.hpp"

namespace hinto::engines {

namespace {

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

// The mean posterior of the words heard (fillers and silences left out): how sure the recogniser is
// that these words, not others, were said. 1 when nothing but fillers was heard.
double wordConfidence(ps_decoder_t* ps) {
  logmath_t* lmath = ps_get_logmath(ps);
  double sum = 0;
  int words = 0;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    const char* w = ps_seg_word(seg);
    if (!w || w[0] == '<' || w[0] == '[' || w[0] == '+') continue;
    int32 ascr = 0, lscr = 0, lback = 0;
    sum += logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback));
    ++words;
  }
  return words == 0 ? 1.0 : sum / words;
}

class PocketsphinxTranscriber : public Transcriber {
 public:
  explicit PocketsphinxTranscriber(PocketsphinxSettings s) : s_(std::move(s)) {
    // One decoder ready before the first utterance: loading the model takes a while.
    if (auto d = load()) idle_.push_back(std::move(d));
    else failed_ = true;
  }

  EngineState state() override {
    std::lock_guard lk(mu_);
    if (idle_.empty() && failed_)
      return unavailableState("pocketsphinx", "the US-English model was not found in " + s_.modelDir +
                                                  " (Debian package pocketsphinx-en-us)");
    return readyState("pocketsphinx", "US English only");
  }

  Transcript transcribe(std::string_view, const PcmAudio& audio, const std::string& lang) override {
    if (lang != "en") {
      Transcript t;
      t.status = 422;
      t.languageUnsupported = true;
      t.error = "The built-in speech recognition understands English only.";
      return t;
    }
    std::unique_ptr<Decoder> d = take();
    if (!d) return Transcript{false, {}, "Speech recognition is not available on this server.", 503};
    Transcript t;
    if (ps_start_utt(d->ps) < 0 ||
        ps_process_raw(d->ps, audio.samples.data(), audio.samples.size(), FALSE, TRUE) < 0 ||
        ps_end_utt(d->ps) < 0) {
      t.error = "Speech recognition failed.";
    } else {
      int32 score = 0;
      const char* hyp = ps_get_hyp(d->ps, &score);
      t.ok = true;
      t.text = hyp ? hyp : "";
      t.confidence = wordConfidence(d->ps);
    }
    give(std::move(d));
    return t;
  }

 private:
  std::unique_ptr<Decoder> load() {
    namespace fs = std::filesystem;
    std::string hmm = s_.modelDir + "/en-us", lm = s_.modelDir + "/en-us.lm.bin",
                dict = s_.modelDir + "/cmudict-en-us.dict";
    std::error_code ec;
    if (!fs::exists(hmm, ec) || !fs::exists(lm, ec) || !fs::exists(dict, ec)) return nullptr;
    auto d = std::make_unique<Decoder>();
    d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                            // Dither: stretches of exact digital silence (a gated or padded
                            // recording) otherwise throw the recogniser off.
                            "-dither", "yes", "-logfn", "/dev/null", nullptr);
    if (!d->config) return nullptr;
    d->ps = ps_init(d->config);
    if (!d->ps) return nullptr;
    return d;
  }

  std::unique_ptr<Decoder> take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto d = std::move(idle_.back());
        idle_.pop_back();
        return d;
      }
    }
    return load();
  }

  void give(std::unique_ptr<Decoder> d) {
    std::lock_guard lk(mu_);
    idle_.push_back(std::move(d));
  }

  PocketsphinxSettings s_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Decoder>> idle_;
  bool failed_ = false;  // the model did not load at start
};

}  // namespace

std::unique_ptr<Transcriber> makePocketsphinxTranscriber(PocketsphinxSettings settings) {
  return std::make_unique<PocketsphinxTranscriber>(std::move(settings));
}

}  // namespace hinto::engines
