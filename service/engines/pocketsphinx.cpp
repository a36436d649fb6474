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

class PocketsphinxTranscriber : public Transcriber {
 public:
  explicit PocketsphinxTranscriber(PocketsphinxSettings s) : s_(std::move(s)) {
    // One decoder ready before the first utterance: loading the model takes a while.
    if (auto d = load()) idle_.push_back(std::move(d));
  }

  Transcript transcribe(std::string_view, const PcmAudio& audio) override {
    std::unique_ptr<Decoder> d = take();
    if (!d) return Transcript{false, {}, "Speech recognition is not available on this server."};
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
};

}  // namespace

std::unique_ptr<Transcriber> makePocketsphinxTranscriber(PocketsphinxSettings settings) {
  return std::make_unique<PocketsphinxTranscriber>(std::move(settings));
}

}  // namespace hinto::engines
